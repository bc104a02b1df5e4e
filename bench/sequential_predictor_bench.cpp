// The song chooser runs once per song on the event loop: a pick must never stall it. A
// large zone: 10,000 songs in 20 segments of 5 radios, a full history of 3360 entries.

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QTemporaryDir>
#include <memory>

#include "features/player/data/datasources/sequential_predictor_local_datasource.hpp"
#include "features/player/data/repositories/sequential_predictor_repository_implementation.hpp"
#include "features/player/domain/cubits/sequential_predictor_cubit.hpp"
#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "melvora_core/logger/mv_logger.hpp"
#include "platform/event_loop.hpp"
#include "platform/paths.hpp"
#include "platform/service_locator.hpp"
#include "platform/virtual_clock.hpp"
#include "qt_benchmark_main.hpp"
#include "support/in_memory_secret_store.hpp"

namespace {

using namespace melvora;

// 5 radios x 4 segments x 500 songs. Segment ids run from 1 to 20 and song ids from 1 to 10,000,
// so segment 1 holds songs 1 to 500 and segment 20 holds 9501 to 10,000. The radios' shares, 20
// each, add up to 100.
MixPtr largeMix() {
    auto mix = std::make_shared<Mix>();
    mix->id = 1;
    std::int64_t songId = 1;
    for (int r = 0; r < 5; ++r) {
        auto radio = std::make_shared<Radio>();
        radio->id = r + 1;
        radio->mixPercentage = 20;
        for (int s = 0; s < 4; ++s) {
            const std::int64_t segmentId = r * 4 + s + 1;
            std::vector<SongPtr> songs;
            for (int i = 0; i < 500; ++i) {
                songs.push_back(std::make_shared<Song>(songId++, "https://cdn.example/x.mp3", 1,
                                                       180, nullptr, segmentId));
            }
            // The window spans the whole day, so the time of the pick rules out none of the 20
            // segments.
            radio->segments.push_back(std::make_shared<Segment>(
                segmentId, "S", "00:00", "23:59:59", std::vector<std::string>{}, 1,
                std::move(songs), 0, 0.0, std::vector<std::string>{}, false));
        }
        mix->radios.push_back(radio);
    }
    return mix;
}

// Runs a Qt event loop until the task is done, so it needs the application object that the main
// macro creates.
template <class T>
T wait(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// Sets up everything a predictor needs, in a fixed order: clock and logger first, then the bucket,
// its stored history, the repository on top of it, and the mix.
struct Zone {
    Zone() {
        auto& locator = ServiceLocator::instance();
        // A Zone is built for every run of a benchmark function, so the clock may already be there
        // from an earlier one.
        if (!locator.isRegistered<Clock>()) {
            locator.registerSingleton<Clock>(
                std::make_shared<VirtualClock>(DateTime::local(2026, 1, 5, 10)));
        }
        // Picks log as in the player: into a real file.
        locator.setAllowReassignment(true);
        // Replaced for every Zone, because its files belong in that Zone's own folder.
        // Reassignment is allowed for this one registration only.
        locator.registerSingleton<LoggerService>(
            std::make_shared<MvLogger>(wait(LoggerFiles::instance(pathFromQString(dir.path())))));
        locator.setAllowReassignment(false);
        auto keys = std::make_shared<BucketKeyProvider>(
            std::make_shared<testing::InMemorySecretStore>(),
            BucketKeyProvider::legacyKeyFileIn(pathFromQString(dir.path())));
        bucket = wait(SecureStorage::instance(pathFromQString(dir.path()), "history", keys));
        std::string history;
        // One line per entry with no newline at the end: the text starts 1:1, 4:2, 7:3 and ends
        // with 10078:20.
        for (int i = 0; i < 3360; ++i) {
            history +=
                (i ? "\n" : "") + std::to_string(i * 3 + 1) + ":" + std::to_string(i % 20 + 1);
        }
        // Must be stored before a benchmark calls init, which is meant to find a full history.
        wait(bucket->set("sequential_predictor", history));
        repository = std::make_shared<SequentialPredictorRepositoryImplementation>(
            std::make_shared<SequentialPredictorLocalDatasource>(bucket));
        mix = largeMix();
    }

    // Declared first and so destroyed last: the folder outlives this struct's hold on the bucket
    // and the repository.
    QTemporaryDir dir;
    std::shared_ptr<SecureStorage> bucket;
    std::shared_ptr<SequentialPredictorRepository> repository;
    MixPtr mix;
};

void BM_InitRestoringFullHistory(benchmark::State& state) {
    Zone zone;
    SequentialPredictorCubit predictor(zone.repository);
    for (auto _ : state) {
        wait(predictor.init(zone.mix));
    }
}
BENCHMARK(BM_InitRestoringFullHistory)->Unit(benchmark::kMicrosecond);

// Argument 1: the history write each pick starts runs on the loop after it, as in the player.
// Argument 0: the choice alone; the writes queue up and run after the measured loop.
void BM_PickWithFullHistory(benchmark::State& state) {
    const bool writeEachPick = state.range(0) != 0;
    Zone zone;
    SequentialPredictorCubit predictor(zone.repository);
    // Restoring the history happens before the loop and is not part of a pick's figure.
    wait(predictor.init(zone.mix));
    const DateTime now = DateTime::local(2026, 1, 5, 10, 30);
    for (auto _ : state) {
        benchmark::DoNotOptimize(predictor.getNextSong(now));
        if (writeEachPick) {
            // Inside the timed loop on purpose, so the figure for argument 1 includes the write.
            event_loop::drain();
        }
    }
    // Runs the writes still queued while the predictor and the zone exist; both are destroyed when
    // the function returns.
    event_loop::drain();
}
BENCHMARK(BM_PickWithFullHistory)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

MELVORA_QT_BENCHMARK_MAIN()
