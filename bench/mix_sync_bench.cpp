// The content sync of a large zone: 20 radios, 200 segments and 10,000 songs, from the four
// answers' bodies to the stored programme. Each stage alone, then the whole sync against
// the fake API over HTTPS on loopback.

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <memory>

#include "features/player/data/datasources/mix_local_datasource.hpp"
#include "features/player/data/datasources/mix_remote_datasource.hpp"
#include "features/player/data/mappers/mix_mapper.hpp"
#include "features/player/data/repositories/mix_repository_impl.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "platform/paths.hpp"
#include "platform/service_locator.hpp"
#include "platform/virtual_clock.hpp"
#include "qt_benchmark_main.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_zone.hpp"
#include "support/in_memory_secret_store.hpp"

namespace {

using namespace melvora;
using testing::FakeZone;

// Generated on the first call and shared from then on, so the stage benchmarks and the whole sync
// work on the same content. The counts divide evenly: 10 segments per radio and 50 songs per
// segment.
const FakeZone& zone() {
    static const FakeZone z = FakeZone::generated(
        {.mixes = 1, .radios = 20, .segments = 200, .songs = 10000, .fileBytes = 0});
    return z;
}

// The bodies as the server sends them: songs in requests of 50 ids per segment.
struct Bodies {
    std::string mixes;
    std::string radios;
    std::vector<std::string> segments;
    std::vector<std::string> songs;
};

// Renders the zone once into the texts that readAnswers parses: one body of mixes, one of radios,
// one of segments per radio, and the song bodies cut from each segment's ids.
const Bodies& bodies() {
    static const Bodies b = [] {
        Bodies out{zone().mixesBody(), zone().radiosBody(), {}, {}};
        for (const auto& [radioId, answer] : zone().segments) {
            out.segments.push_back(zone().segmentsBody(radioId));
            for (const auto& segment : answer.at("data")) {
                const auto ids = segment.at("song_ids").get<std::vector<std::int64_t>>();
                // Steps through the ids in blocks, with min cutting the last one short. A segment
                // of 50 ids gives one body, 120 ids would give blocks of 50, 50 and 20, and no ids
                // give none. Here this makes 200 song bodies.
                for (std::size_t i = 0; i < ids.size(); i += 50) {
                    out.songs.push_back(zone().songsBody(std::vector<std::int64_t>(
                        ids.begin() + static_cast<std::ptrdiff_t>(i),
                        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + 50)))));
                }
            }
        }
        return out;
    }();
    return b;
}

// The parsed answers with the split between requests removed: segments of all radios and songs of
// all segments each lie in one list, the form MixMapper is given them in.
struct Answers {
    MixDto mixes;
    std::vector<RadioDatumDto> radios;
    std::vector<SegmentDatumDto> segments;
    std::vector<SongDatumDto> songs;
};

// Parses every body again on each call and returns a new, independent Answers, so callers may move
// its parts away. The lists keep the order of the bodies.
Answers readAnswers() {
    Answers a;
    a.mixes = MixDto::fromJsonText(bodies().mixes);
    a.radios = RadioDto::fromJsonText(bodies().radios).data;
    for (const auto& body : bodies().segments) {
        auto data = SegmentDto::fromJsonText(body).data;
        a.segments.insert(a.segments.end(), data.begin(), data.end());
    }
    for (const auto& body : bodies().songs) {
        auto data = SongDto::fromJsonText(body).data;
        a.songs.insert(a.songs.end(), data.begin(), data.end());
    }
    return a;
}

// Does nothing when a clock is already there, because several benchmarks in this process build a
// Store and share the one locator.
void registerClock() {
    auto& locator = ServiceLocator::instance();
    if (!locator.isRegistered<Clock>()) {
        locator.registerSingleton<Clock>(
            std::make_shared<VirtualClock>(DateTime::local(2026, 1, 5, 10)));
    }
}

// Registers the clock before opening the bucket. As dir is declared first it is destroyed last,
// after the datasource and the bucket have let go of the files in it.
struct Store {
    Store() {
        registerClock();
        auto keys = std::make_shared<BucketKeyProvider>(
            std::make_shared<testing::InMemorySecretStore>(),
            BucketKeyProvider::legacyKeyFileIn(pathFromQString(dir.path())));
        bucket = QCoro::waitFor(SecureStorage::instance(pathFromQString(dir.path()), "mix", keys));
        local = std::make_shared<MixLocalDatasource>(bucket);
    }
    QTemporaryDir dir;
    std::shared_ptr<SecureStorage> bucket;
    std::shared_ptr<MixLocalDatasource> local;
};

void BM_ReadAnswers(benchmark::State& state) {
    // Builds the static bodies now; otherwise the first iteration would pay for generating the
    // zone and rendering its texts.
    bodies();
    for (auto _ : state) {
        benchmark::DoNotOptimize(readAnswers());
    }
    state.counters["song_requests"] = static_cast<double>(bodies().songs.size());
}
BENCHMARK(BM_ReadAnswers)->Unit(benchmark::kMillisecond);

void BM_MapProgramme(benchmark::State& state) {
    // Const and passed on without a move, so the same input is still whole for the next iteration.
    // Reading the answers stays outside the measured time.
    const Answers a = readAnswers();
    for (auto _ : state) {
        auto built = MixMapper(a.mixes, a.radios, a.segments, a.songs).fromDto();
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(BM_MapProgramme)->Unit(benchmark::kMillisecond);

void BM_ReplaceStoredProgramme(benchmark::State& state) {
    Store store;
    const Answers a = readAnswers();
    // Mapped once, so the loop measures the replacement alone. From the second iteration on it
    // replaces a programme that is already stored.
    const auto built = MixMapper(a.mixes, a.radios, a.segments, a.songs).fromDto();
    for (auto _ : state) {
        QCoro::waitFor(store.local->replaceAll(built));
    }
}
BENCHMARK(BM_ReplaceStoredProgramme)->Unit(benchmark::kMillisecond);

// Answers to stored programme without the network.
void BM_ReadMapAndStore(benchmark::State& state) {
    Store store;
    bodies();
    for (auto _ : state) {
        // Read anew in each iteration, since the moves below leave its parts unusable for another
        // round.
        Answers a = readAnswers();
        auto built = MixMapper(std::move(a.mixes), std::move(a.radios), std::move(a.segments),
                               std::move(a.songs))
                         .fromDto();
        QCoro::waitFor(store.local->replaceAll(std::move(built)));
    }
}
BENCHMARK(BM_ReadMapAndStore)->Unit(benchmark::kMillisecond);

// Turns an exception from the sync into false, so the benchmark can mark itself as failed instead
// of letting the exception out of its loop. The shared pointer is taken by value, which keeps the
// repository alive while the coroutine is suspended.
QCoro::Task<bool> syncCatching(std::shared_ptr<MixRepositoryImpl> repository) {
    try {
        co_await repository->sync();
    } catch (...) {
        co_return false;
    }
    co_return true;
}

// The whole sync: 222 requests over HTTPS to the fake API on loopback, then mapping and
// storing.
void BM_SyncOverHttps(benchmark::State& state) {
    Store store;
    // One identity serves both sides: its root goes into the client's trusted certificates and the
    // server is built with it, so the TLS handshake can succeed.
    const auto identity = testing::TestTlsIdentity::make();
    auto& locator = ServiceLocator::instance();
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    // setCaCertificates replaces the whole list, so the system's certificates are taken first and
    // the test root is added to them.
    auto roots = QSslConfiguration::systemCaCertificates();
    roots.append(identity.root);
    trusting.setCaCertificates(roots);
    locator.registerSingleton<QSslConfiguration>(std::make_shared<QSslConfiguration>(trusting));
    locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());
    testing::FakeApiServer server(identity);
    zone().install(server);
    auto http =
        std::make_shared<HttpHelper>(server.baseUrl().toString().toStdString(), HttpHooks{});
    // Callbacks that do nothing but can be called, where empty functions would throw if invoked.
    auto noEvents = RadioUpdateEvents{[](std::string, std::int64_t) {},
                                      [](std::string, std::int64_t, std::int64_t) {},
                                      [](std::string, std::int64_t) {}};
    auto repository = std::make_shared<MixRepositoryImpl>(
        store.local, std::make_shared<MixRemoteDatasource>(http), noEvents);
    for (auto _ : state) {
        if (!QCoro::waitFor(syncCatching(repository))) {
            state.SkipWithError("the sync failed");
            break;
        }
    }
    // The server's list covers all iterations, hence the division. The expected 222 are 1 for
    // mixes, 1 for radios, 20 for segments and 200 for songs.
    state.counters["requests_per_sync"] =
        static_cast<double>(server.requests().size()) / static_cast<double>(state.iterations());
}
// With a fixed count the library does not call the function repeatedly to find one, so the server
// and the certificates are set up once for the five syncs.
BENCHMARK(BM_SyncOverHttps)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

MELVORA_QT_BENCHMARK_MAIN()
