// From the splash screen to the first song queued and the player screen, with the programme
// already stored: what the start-up sequence costs the processor. The whole program is
// wired against a fake API and file host on this machine; their work, which a real server
// does elsewhere, is in the figure too. The sequence's waits pass on the virtual clock and
// cost nothing here; their sum is the waited_ms counter.

#include <QTemporaryDir>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "bench/qt_benchmark_main.hpp"
#include "features/common/routes/routes.hpp"
#include "features/common/wired_zone.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/splash/presentation/cubits/splash_page_cubit.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/service_locator.hpp"
#include "platform/virtual_clock.hpp"
#include "support/paced_clock.hpp"

namespace melvora {
namespace {

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Program {
    Program() {
        if (!folder.isValid()) {
            throw std::runtime_error("no temporary folder");
        }
        auto& locator = ServiceLocator::instance();
        locator.registerSingleton<Clock>(clock);
        const std::filesystem::path root = folder.path().toStdString();
        testing::PacedClock(*clock).run(initializeLogger(root / "log"));
        zone = std::make_unique<testing::WiredZone>(*clock, root);
        // The first start fetches and stores the programme.
        startApp();
        if (!locator.get<MVAudioHandler>()->playing()) {
            throw std::runtime_error("the first start did not play");
        }
    }

    void startApp() {
        testing::PacedClock(*clock).run(
            ServiceLocator::instance().get<SplashPageCubit>()->startApp());
    }

    QTemporaryDir folder;
    std::shared_ptr<VirtualClock> clock =
        std::make_shared<VirtualClock>(DateTime::local(2026, 1, 5, 9));
    std::unique_ptr<testing::WiredZone> zone;
};

void BM_StartWithStoredProgramme(benchmark::State& state) {
    // Kept to the end of the process: its servers must not outlive the application object.
    static Program& program = *new Program;
    Microseconds waited{0};
    for (auto _ : state) {
        navigateTo(Routes::splash);
        const double before = processCpuSeconds();
        const DateTime startedAt = program.clock->now();
        program.startApp();
        state.SetIterationTime(processCpuSeconds() - before);
        waited += program.clock->now() - startedAt;
        if (program.zone->router->current()->fullPath != "/player") {
            state.SkipWithError("the start did not reach the player screen");
            break;
        }
    }
    // The clock's time the sequence waited (its fixed waits and the paced network answers):
    // what a restart adds to its processor time before the first song.
    state.counters["waited_ms"] =
        benchmark::Counter(double(waited.count()) / 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StartWithStoredProgramme)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
}  // namespace melvora

MELVORA_QT_BENCHMARK_MAIN();
