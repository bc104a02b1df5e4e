// Storing and loading a large programme through the "mix" bucket: one mix of 20 radios,
// 200 segments and 10,000 songs, encoded, written, read back and turned into entities.

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QTemporaryDir>
#include <memory>

#include "features/player/data/datasources/mix_local_datasource.hpp"
#include "features/player/data/dtos/mix_local_dto.hpp"
#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "melvora_core/logger/mv_logger.hpp"
#include "platform/paths.hpp"
#include "platform/service_locator.hpp"
#include "platform/virtual_clock.hpp"
#include "qt_benchmark_main.hpp"
#include "support/in_memory_secret_store.hpp"

namespace {

using namespace melvora;

// Builds the whole tree in memory. The song ids run on through all three loops, from 1 to 10,000,
// so no two segments share a song.
MixPtr largeProgramme() {
    auto mix = std::make_shared<Mix>();
    mix->id = 1;
    mix->title = "Large programme";
    std::int64_t songId = 1;
    for (int r = 0; r < 20; ++r) {
        auto radio = std::make_shared<Radio>();
        radio->id = r + 1;
        radio->title = "Radio " + std::to_string(r);
        radio->titleTranslations =
            Translations::fromKeyed({{"en-GB", "Radio"}, {"es-ES", "Radio"}});
        radio->cover = "https://cdn.example/covers/" + std::to_string(r) + ".png";
        radio->rrule = "FREQ=DAILY";
        radio->mixPercentage = 5;
        for (int s = 0; s < 10; ++s) {
            // Ids stay unique across the mix because the factor 10 equals the bound of this loop:
            // radio 0 gets 1 to 10, and r = 19 with s = 9 gives 190 + 9 + 1 = 200. Change both
            // together, or ids repeat or leave gaps.
            const std::int64_t segmentId = r * 10 + s + 1;
            std::vector<SongPtr> songs;
            for (int i = 0; i < 50; ++i, ++songId) {
                songs.push_back(std::make_shared<Song>(
                    songId,
                    "https://cdn.example/songs/3f786850e387550fdab836ed7e6dc881de23001b" +
                        std::to_string(songId) + ".mp3",
                    4'000'000, 215,
                    std::make_shared<const SongMetadata>(SongMetadata{
                        "Artist " + std::to_string(songId), "Song title", "Album", radio->cover}),
                    segmentId));
            }
            // The 10750.0 agrees with the songs built above: 50 songs of 215 each.
            radio->segments.push_back(std::make_shared<Segment>(
                segmentId, "Segment", "08:00", "20:00", std::vector<std::string>{"MO", "TU"}, 1,
                std::move(songs), 50, 10750.0, std::vector<std::string>{"A", "B"}, false));
        }
        mix->radios.push_back(radio);
    }
    return mix;
}

// The members are destroyed in reverse order, so the datasource and the bucket let go before the
// temporary directory is removed. Keep dir declared first.
struct Store {
    Store() {
        auto& locator = ServiceLocator::instance();
        // The locator outlives a Store, and both benchmarks of this program build one, so the
        // clock is registered the first time and found again later.
        if (!locator.isRegistered<Clock>()) {
            locator.registerSingleton<Clock>(
                std::make_shared<VirtualClock>(DateTime::local(2026, 1, 5, 10)));
        }
        auto keys = std::make_shared<BucketKeyProvider>(
            std::make_shared<testing::InMemorySecretStore>(),
            BucketKeyProvider::legacyKeyFileIn(pathFromQString(dir.path())));
        bucket = QCoro::waitFor(SecureStorage::instance(pathFromQString(dir.path()), "mix", keys));
        datasource = std::make_shared<MixLocalDatasource>(bucket);
    }
    QTemporaryDir dir;
    std::shared_ptr<SecureStorage> bucket;
    std::shared_ptr<MixLocalDatasource> datasource;
};

void BM_StoreProgramme(benchmark::State& state) {
    Store store;
    const auto mix = largeProgramme();
    for (auto _ : state) {
        QCoro::waitFor(store.datasource->post(mix));
    }
    // Encoded once more after the loop, so that finding the size adds nothing to the measured
    // time.
    state.counters["json_bytes"] =
        static_cast<double>(MixLocalDto::fromModel(*mix).toJsonText().size());
}
BENCHMARK(BM_StoreProgramme)->Unit(benchmark::kMillisecond);

void BM_LoadProgramme(benchmark::State& state) {
    Store store;
    // Filled once outside the loop. The loop relies on it: front() needs at least one stored mix.
    QCoro::waitFor(store.datasource->post(largeProgramme()));
    for (auto _ : state) {
        auto stored = QCoro::waitFor(store.datasource->getAll());
        // The conversion to entities is part of the measured time, and DoNotOptimize keeps the
        // compiler from dropping its unused result.
        benchmark::DoNotOptimize(stored.front().toModel());
    }
}
BENCHMARK(BM_LoadProgramme)->Unit(benchmark::kMillisecond);

}  // namespace

MELVORA_QT_BENCHMARK_MAIN()
