#include <benchmark/benchmark.h>

#include "features/common/rrule/rrule.hpp"

namespace melvora {
namespace {

// An ordinary day in the machine's zone.
DateTime noon() {
    return DateTime::local(2026, 1, 5, 12);
}

// Every minute of the day: the longest list a rule with the default count gives.
void generateMinutely(benchmark::State& state) {
    const RRule rule = RRule::fromString("FREQ=MINUTELY");
    const DateTime now = noon();
    for (auto _ : state) {
        auto times = rule.generateTodayLocalTimes(now);
        benchmark::DoNotOptimize(times.data());
    }
    state.counters["moments"] = static_cast<double>(rule.generateTodayLocalTimes(now).size());
}
BENCHMARK(generateMinutely)->Unit(benchmark::kMicrosecond);

// An advert rule: every quarter hour during opening hours.
void generateHoursAndMinutes(benchmark::State& state) {
    const RRule rule = RRule::fromString(
        "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR,SA;BYHOUR=9,10,11,12,13,14,15,16,17,18,19,20;"
        "BYMINUTE=0,15,30,45");
    const DateTime now = noon();
    for (auto _ : state) {
        auto times = rule.generateTodayLocalTimes(now);
        benchmark::DoNotOptimize(times.data());
    }
    state.counters["moments"] = static_cast<double>(rule.generateTodayLocalTimes(now).size());
}
BENCHMARK(generateHoursAndMinutes)->Unit(benchmark::kMicrosecond);

// The radio check made for every song choice.
void isValidCurrentTimeHourly(benchmark::State& state) {
    const RRule rule = RRule::fromString("FREQ=HOURLY;BYHOUR=9,10,11,12,13,14,15,16,17,18");
    const DateTime now = noon().add(std::chrono::microseconds(1234567));
    for (auto _ : state) {
        benchmark::DoNotOptimize(rule.isValidCurrentTime(now));
    }
}
BENCHMARK(isValidCurrentTimeHourly)->Unit(benchmark::kMicrosecond);

void parseTypicalRule(benchmark::State& state) {
    const std::string text =
        "DTSTART:20240101T090000Z\nRRULE:FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,TU,WE,TH,FR;"
        "BYHOUR=9,10,11,12,13;BYMINUTE=0,30;WKST=MO;UNTIL=20261231T235959Z";
    for (auto _ : state) {
        benchmark::DoNotOptimize(RRule::fromString(text));
    }
}
BENCHMARK(parseTypicalRule)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace melvora

BENCHMARK_MAIN();
