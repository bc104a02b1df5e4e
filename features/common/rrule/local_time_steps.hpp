#pragma once

#include <chrono>

#include "platform/date_time.hpp"

namespace melvora {

// Local readings for a walk through the moments of a day. DateTime::local resolves a
// repeated reading to its first pass; a walk that has reached the second pass must stay
// in it and keep moving forward.

// The local date-time that shows the components (carried over) in `offset`, when one
// does; otherwise DateTime::local of them. A value rebuilt with some components changed
// stays in its own pass through a repeated hour. Throws std::out_of_range as
// DateTime::local does.
DateTime localDateTimeInOffset(std::chrono::seconds offset, int year, int month, int day,
                               int hour = 0, int minute = 0, int second = 0, int millisecond = 0,
                               int microsecond = 0);

// The local date-time of the given components (carried over), taken as its earliest reading
// later than `after`: where the clocks go back, the first pass through the repeated hour
// that lies after `after`; where they jump forward, the skipped reading moved forward by the
// jump. One second after `after` when no reading is later. On other days this is
// DateTime::local of the same components. `afterOffset` is the local offset at `after`.
// Throws std::out_of_range as DateTime::local does.
DateTime localDateTimeAfter(const DateTime& after, std::chrono::seconds afterOffset, int year,
                            int month, int day, int hour = 0, int minute = 0, int second = 0);
DateTime localDateTimeAfter(const DateTime& after, int year, int month, int day, int hour = 0,
                            int minute = 0, int second = 0);

}  // namespace melvora
