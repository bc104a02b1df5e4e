#pragma once

#include <chrono>

#include "platform/date_time.hpp"

namespace melvora {

// The calendar components of an instant in its own kind (local or UTC), read with a single
// time-zone conversion. Walking a day minute by minute reads them for every moment.
struct WallClock {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
    int weekday;  // Monday 1 to Sunday 7
    // Local time minus UTC at the instant; zero for UTC values.
    std::chrono::seconds offset;
};

WallClock wallClockOf(const DateTime& value);

// The local date-time that shows the given components, out-of-range values carried over as
// DateTime::local does: where the clocks go back, the first pass through the repeated hour;
// where they jump forward, the skipped reading moved forward by the jump. Unlike mktime,
// which re-reads the zone settings on every call and resolves those two cases by whatever
// it converted last, this takes three conversions and always gives the same answer.
DateTime localDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                       int millisecond = 0, int microsecond = 0);

// As localDateTime, but the reading in `offset` when that one shows the components: a
// value rebuilt with some components changed stays in its own pass through a repeated hour.
DateTime localDateTimeInOffset(std::chrono::seconds offset, int year, int month, int day,
                               int hour = 0, int minute = 0, int second = 0, int millisecond = 0,
                               int microsecond = 0);

// The local date-time of the given components (carried over), taken as its earliest reading
// later than `after`: where the clocks go back, the first pass through the repeated hour
// that lies after `after`; where they jump forward, the skipped reading moved forward by the
// jump. One second after `after` when no reading is later. On other days this is
// localDateTime of the same components. `afterOffset` is the local offset at `after`.
DateTime localDateTimeAfter(const DateTime& after, std::chrono::seconds afterOffset, int year,
                            int month, int day, int hour = 0, int minute = 0, int second = 0);
DateTime localDateTimeAfter(const DateTime& after, int year, int month, int day, int hour = 0,
                            int minute = 0, int second = 0);

}  // namespace melvora
