// The advert scheduler: building today's timetable, and the minute task with nothing due
// and with 20 adverts due, for a zone of 200 announcements.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "features/advertisements/domain/cubits/announcement_cubit.hpp"
#include "melvora_core/logger/logger_service.hpp"
#include "platform/event_loop.hpp"
#include "platform/service_locator.hpp"
#include "platform/virtual_clock.hpp"
#include "qt_benchmark_main.hpp"
#include "support/fake_announcement_repository.hpp"

namespace {

using namespace melvora;
using namespace std::chrono_literals;

// The log lines are built as in the program, then dropped.
class NullLogger final : public LoggerService {
public:
    void log(const std::string&, const std::exception_ptr&, LogLevel) noexcept override {}
};

Announcement announcement(std::int64_t id, std::string rule, bool interrupts) {
    std::vector<Advert> adverts;
    for (std::int64_t a = 0; a < 3; ++a) {
        adverts.push_back(Advert{.id = id * 10 + a,
                                 .path = "https://files.example/adverts/" + std::to_string(id) +
                                         "_" + std::to_string(a) + ".mp3",
                                 .name = "Advert " + std::to_string(id * 10 + a),
                                 .description = "",
                                 .dateStart = std::nullopt,
                                 .dateEnd = std::nullopt});
    }
    return Announcement{.id = id,
                        .name = "Announcement " + std::to_string(id),
                        .rrule = std::move(rule),
                        .exdate = {DateTime::parse("2025-12-25"), DateTime::parse("2026-01-01")},
                        .type = interrupts ? "spot" : "other",
                        .priority = id % 3 == 0,
                        .createdAt = DateTime::utc(2026, 1, 1),
                        .updatedAt = DateTime::utc(2026, 1, 1),
                        .adverts = std::move(adverts)};
}

std::shared_ptr<VirtualClock> registerServices(DateTime start) {
    auto& locator = ServiceLocator::instance();
    locator.reset();
    auto clock = std::make_shared<VirtualClock>(start);
    locator.registerSingleton<Clock>(clock);
    locator.registerSingleton<LoggerService>(std::make_shared<NullLogger>());
    return clock;
}

// 100 announcements every 5 minutes and 100 every hour: about 31,000 entries for the day.
void BM_BuildTodaysTimetable(benchmark::State& state) {
    registerServices(DateTime::local(2026, 1, 5, 0, 0, 30));
    auto repository = std::make_shared<testing::FakeAnnouncementRepository>();
    for (std::int64_t id = 1; id <= 200; ++id) {
        repository->announcements.push_back(announcement(
            id, id <= 100 ? "FREQ=MINUTELY;INTERVAL=5" : "FREQ=HOURLY;BYMINUTE=0", id % 2 == 0));
    }
    AnnouncementCubit cubit(repository);
    for (auto _ : state) {
        auto task = cubit.init();
        event_loop::drain();  // the awaited answer resumes through the event loop
        if (cubit.state().empty()) {
            state.SkipWithError("no timetable built");
            break;
        }
    }
    state.counters["entries"] = static_cast<double>(cubit.state().size());
    event_loop::drain();
    cubit.close();
    ServiceLocator::instance().reset();
}
BENCHMARK(BM_BuildTodaysTimetable)->Unit(benchmark::kMillisecond);

// One virtual minute per iteration: the timer fires at hh:mm:00.500 and the task runs.
// 180 announcements due every minute from 20:00 keep the timetable large (about 43,000
// entries); `due` more are due every minute of the day.
void BM_MinuteTask(benchmark::State& state) {
    const auto due = state.range(0);
    auto clock = registerServices(DateTime::local(2026, 1, 5, 0, 0, 30));
    auto repository = std::make_shared<testing::FakeAnnouncementRepository>();
    for (std::int64_t id = 1; id <= 200; ++id) {
        repository->announcements.push_back(announcement(
            id, id <= due ? "FREQ=MINUTELY" : "FREQ=MINUTELY;BYHOUR=20,21,22,23", id % 2 == 0));
    }
    AnnouncementCubit cubit(repository);
    std::size_t published = 0;
    auto subscription = cubit.scheduledAdvertStream()->listen(
        [&published](const ScheduledAdverts& list) { published += list.size(); });
    auto task = cubit.init();
    clock->advance(31s);  // the first run, at 00:01:00.500
    event_loop::drain();
    published = 0;
    for (auto _ : state) {
        clock->advance(60s);
    }
    state.counters["timetable"] = static_cast<double>(cubit.state().size());
    state.counters["published_per_run"] =
        static_cast<double>(published) / static_cast<double>(state.iterations());
    cubit.close();
    subscription.cancel();
    ServiceLocator::instance().reset();
}
// Iterations stay within the day: from 00:02 to 16:41, before the big block at 20:00.
BENCHMARK(BM_MinuteTask)->Arg(0)->Arg(20)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

MELVORA_QT_BENCHMARK_MAIN();
