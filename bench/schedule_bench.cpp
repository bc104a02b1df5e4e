// What the player asks once per song: the segments on air with their shares, for a large
// mix of 20 radios and 200 segments.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "features/player/domain/utils/schedule_utils.hpp"
#include "platform/service_locator.hpp"
#include "platform/virtual_clock.hpp"

namespace {

using namespace melvora;

// Wraps at 24, so an end time of 18 + 6 = 24 becomes "00:00" rather than "24:00".
std::string hourText(int hour) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:00", hour % 24);
    return text;
}

// Builds 20 radios x 10 segments x 50 songs = 10,000 songs. Segment ids run from 1 to 200 without
// a gap (r = 19, s = 9 gives 200), and song ids count on across radios, so no id repeats.
MixPtr largeMix() {
    auto mix = std::make_shared<Mix>();
    mix->id = 1;
    std::int64_t songId = 1;
    for (int r = 0; r < 20; ++r) {
        auto radio = std::make_shared<Radio>();
        radio->id = r + 1;
        // 20 radios at 5 each add up to 100.
        radio->mixPercentage = 5;
        // Half the radios carry a rule that must be parsed on every pick.
        radio->rrule =
            r % 2 == 0 ? "FREQ=DAILY" : "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;BYHOUR=8,9,10,11,12,13,14";
        for (int s = 0; s < 10; ++s) {
            const std::int64_t segmentId = r * 10 + s + 1;
            std::vector<SongPtr> songs;
            for (int i = 0; i < 50; ++i) {
                songs.push_back(std::make_shared<Song>(songId++, "https://cdn.example/x.mp3", 1,
                                                       180, nullptr, segmentId));
            }
            // Windows are six hours long and start every two hours, so they overlap: at the
            // measured 10:30 the ones starting at 06:00, 08:00 and 10:00 cover the moment, three
            // of each radio's ten.
            const int start = s * 2;
            radio->segments.push_back(std::make_shared<Segment>(
                segmentId, "S", hourText(start), hourText(start + 6), std::vector<std::string>{},
                s % 3, std::move(songs), 0, 0.0, std::vector<std::string>{}, false));
        }
        mix->radios.push_back(radio);
    }
    return mix;
}

// Both benchmarks call this in one process, and the library may run each function several times,
// so only the first call registers the clock.
void registerClock() {
    auto& locator = ServiceLocator::instance();
    if (!locator.isRegistered<Clock>()) {
        locator.registerSingleton<Clock>(
            std::make_shared<VirtualClock>(DateTime::local(2026, 1, 5, 10)));
    }
}

void BM_SegmentShares(benchmark::State& state) {
    registerClock();
    const auto mix = largeMix();
    // The mix and the moment are made before the loop, which leaves only the query in the figure.
    const DateTime t = DateTime::local(2026, 1, 5, 10, 30);
    for (auto _ : state) {
        benchmark::DoNotOptimize(getSequentialPredictionSegmentDataFromMix(*mix, t));
    }
}
BENCHMARK(BM_SegmentShares)->Unit(benchmark::kMicrosecond);

// Uses the same mix and moment as BM_SegmentShares, so the two figures can be set side by side.
void BM_PlayableSegmentsMixWide(benchmark::State& state) {
    registerClock();
    const auto mix = largeMix();
    const DateTime t = DateTime::local(2026, 1, 5, 10, 30);
    for (auto _ : state) {
        benchmark::DoNotOptimize(validScheduleSegments(*mix, t));
    }
}
BENCHMARK(BM_PlayableSegmentsMixWide)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
