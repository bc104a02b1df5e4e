// The event queue at the scale of a long outage: pushing and storing 10,000 events,
// taking 10,000 stored events back at start, and delivering them to a local server.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <qcoro/qcorotask.h>

#include "bench/qt_benchmark_main.hpp"
#include "bench/temp_folder.hpp"
#include "features/events/data/datasources/event_local_datasource.hpp"
#include "features/events/data/datasources/event_remote_datasource.hpp"
#include "features/events/data/dtos/event_request_dto.hpp"
#include "features/events/data/repositories/event_repository_impl.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/event_loop.hpp"
#include "platform/service_locator.hpp"
#include "platform/virtual_clock.hpp"
#include "support/fake_api_server.hpp"
#include "support/in_memory_secret_store.hpp"

namespace melvora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int eventCount = 10000;

class Folder : public bench::TempFolder {
public:
    explicit Folder(const std::string& name) : TempFolder("melvora_events_bench_" + name) {}
};

VirtualClock& virtualClock();

// Runs the loop until `done`, moving virtual time only to timers due within a second.
void settle(const std::function<bool()>& done) {
    while (!done()) {
        event_loop::drain();
        if (done()) {
            return;
        }
        const auto next = virtualClock().nextDue();
        if (next && *next - virtualClock().now() <= 1s) {
            virtualClock().advanceToNextTimer();
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
}

template <class T>
T finish(QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    auto keep = [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> r) -> QCoro::Task<> {
        r->emplace(co_await std::move(t));
    };
    auto running = keep(std::move(task), result);
    settle([result] { return result->has_value(); });
    return std::move(**result);
}

void finish(QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    auto keep = [](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await std::move(t);
        *d = true;
    };
    auto running = keep(std::move(task), done);
    settle([done] { return *done; });
}

VirtualClock& virtualClock() {
    static std::shared_ptr<VirtualClock> clock = [] {
        auto made = std::make_shared<VirtualClock>(DateTime::local(2026, 1, 5, 10));
        auto& locator = ServiceLocator::instance();
        locator.registerSingleton<Clock>(made);
        locator.registerSingleton<QSslConfiguration>(
            std::make_shared<QSslConfiguration>(QSslConfiguration::defaultConfiguration()));
        locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());
        // The failed deliveries of the set-up log their warnings somewhere.
        finish(initializeLogger(fs::temp_directory_path() / "melvora_events_bench_log"));
        return made;
    }();
    return *clock;
}

// Starts a post; the flag turns true when it has ended.
std::shared_ptr<bool> startPost(std::shared_ptr<EventRepositoryImpl> repository, Event event) {
    auto done = std::make_shared<bool>(false);
    auto keep = [](std::shared_ptr<EventRepositoryImpl> r, Event e,
                   std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await r->post(std::move(e));
        *d = true;
    };
    auto running = keep(std::move(repository), std::move(event), done);
    return done;
}

Event song(std::int64_t id) {
    return Event(EventTypeEnum::playbackSong, "5f0c8a5e-0d7b-4c59-9d0e-3b8f1c2a7e41", id / 3 * 180,
                 std::make_shared<PlaybackSong>(id, false, 7), 0);
}

std::shared_ptr<SecureStorage> openEvents(const fs::path& folder) {
    auto secrets = std::make_shared<testing::InMemorySecretStore>();
    secrets->secrets[std::string(BucketKeyProvider::secretName)] =
        BucketKeyProvider::encodeKey(std::string(32, '\x2a'));
    auto keys = std::make_shared<BucketKeyProvider>(secrets, folder / "keyList.txt");
    return finish(SecureStorage::instance(folder, "events", keys));
}

std::shared_ptr<EventRepositoryImpl> repositoryOver(std::shared_ptr<SecureStorage> bucket,
                                                    const std::string& baseUrl) {
    auto http = std::make_shared<HttpHelper>(baseUrl, HttpHooks{});
    return std::make_shared<EventRepositoryImpl>(std::make_shared<EventLocalDatasource>(bucket),
                                                 std::make_shared<EventRemoteDatasource>(http));
}

// Fills a bucket with `eventCount` stored events through the queue (server away).
void storeEvents(const fs::path& folder) {
    auto bucket = openEvents(folder);
    auto repository = repositoryOver(bucket, "http://127.0.0.1:9");
    auto first = startPost(repository, song(0));
    for (int i = 1; i < eventCount; ++i) {
        auto done = startPost(repository, song(i));
    }
    // The run meets the absent server once and stops; the posts then let go of the bucket.
    settle([first] { return *first; });
}

// Each push stores its event and queues it behind a run that is waiting (the server is
// away): the cost a producer's push adds on the event loop.
void pushAndStore10000Events(benchmark::State& state) {
    virtualClock();
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder("push");
        auto bucket = openEvents(folder.path());
        auto repository = repositoryOver(bucket, "http://127.0.0.1:9");
        state.ResumeTiming();
        auto first = startPost(repository, song(0));
        for (int i = 1; i < eventCount; ++i) {
            auto done = startPost(repository, song(i));
        }
        state.PauseTiming();
        settle([first] { return *first; });
        if (repository->queuedCount() != std::size_t(eventCount) ||
            finish(bucket->getAll()).size() != std::size_t(eventCount)) {
            state.SkipWithError("not every event was stored");
        }
        repository.reset();
        bucket.reset();
        state.ResumeTiming();
    }
    state.counters["per_event_us"] = benchmark::Counter(
        double(eventCount) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The start after an outage: open the bucket and take its 10,000 events into the queue
// with the first post.
void restore10000StoredEventsAtStart(benchmark::State& state) {
    virtualClock();
    Folder folder("restore");
    storeEvents(folder.path());
    for (auto _ : state) {
        auto bucket = openEvents(folder.path());
        auto repository = repositoryOver(bucket, "http://127.0.0.1:9");
        auto done = startPost(repository, song(eventCount));
        if (repository->queuedCount() != std::size_t(eventCount + 1)) {
            state.SkipWithError("the stored events were not all taken back");
        }
        state.PauseTiming();
        settle([done] { return *done; });
        // Leave the bucket as it was for the next round.
        repository.reset();
        bucket.reset();
        {
            auto again = openEvents(folder.path());
            auto entries = finish(again->getAllEntries());
            for (const auto& [key, value] : entries) {
                if (value.find("\"song_id\":" + std::to_string(eventCount) + ",") !=
                    std::string::npos) {
                    finish(again->deleteKey(key));
                }
            }
        }
        state.ResumeTiming();
    }
    state.counters["per_event_us"] = benchmark::Counter(
        double(eventCount) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Delivering 10,000 stored events to a local server, one request each; the one-second
// spacing passes in virtual time, so this is the work per delivery (request, answer,
// bucket delete).
void deliver10000EventsToALocalServer(benchmark::State& state) {
    virtualClock();
    testing::FakeApiServer server;
    server.script("POST", "/players/events", {200, "{}"});
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder("deliver");
        storeEvents(folder.path());
        auto bucket = openEvents(folder.path());
        auto repository = repositoryOver(bucket, server.baseUrl().toString().toStdString());
        state.ResumeTiming();
        auto done = startPost(repository, song(eventCount));
        settle([done] { return *done; });
        state.PauseTiming();
        if (!finish(bucket->getAll()).empty()) {
            state.SkipWithError("events were left");
        }
        repository.reset();
        bucket.reset();
        state.ResumeTiming();
    }
    state.counters["per_event_us"] = benchmark::Counter(
        double(eventCount + 1) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(pushAndStore10000Events)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(restore10000StoredEventsAtStart)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(deliver10000EventsToALocalServer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace melvora

MELVORA_QT_BENCHMARK_MAIN()
