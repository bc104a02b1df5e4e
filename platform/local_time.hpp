#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

#include "platform/date_time.hpp"

// The one place that turns instants into local wall-clock readings and back: offset
// look-up, resolution of readings that the clocks skip or repeat, and steps through a day
// that stay on the right side of a clock change. DateTime's local operations use it.
namespace melvora {

// ---- The C runtime's conversion ----

// Fills `local` with the local reading of the instant (whole seconds since the epoch) and
// returns true, or returns false where the conversion refuses the instant.
using LocalTimeConverter = bool (*)(std::int64_t secondsSinceEpoch, std::tm& local) noexcept;

// This C runtime's conversion: localtime_r, or localtime_s on Windows (which refuses
// instants before 1970 and after 3000-12-31 23:59:59 UTC).
bool runtimeLocalTime(std::int64_t secondsSinceEpoch, std::tm& local) noexcept;

// Replaces the conversion behind every local reading of the process; nullptr puts the
// runtime's back. Returns the conversion it replaces. For tests that play another C runtime
// on this one; must not race with conversions on other threads.
LocalTimeConverter setLocalTimeConverter(LocalTimeConverter converter) noexcept;

// ---- Instants and readings ----

// Where the conversion refuses an instant, it is read whole 400-year Gregorian cycles
// (146097 days: the same calendar, weekdays and leap years) nearer to the conversion's
// range, as few as it takes, under the rules the conversion applies there; the calendar
// fields are then those of the instant itself. Where the conversion answers, its answer
// stands. The functions below throw std::out_of_range when no cycle helps.

// Local time minus UTC at the instant.
std::chrono::seconds localOffsetAt(std::int64_t secondsSinceEpoch);

// The local reading of the instant, with its offset.
DateTime::Fields localFieldsAt(std::int64_t secondsSinceEpoch);

// The offset that makes `wallSeconds` (a wall-clock reading's seconds since the epoch,
// counted as if in UTC) a local instant: where the clocks go back, the offset of the first
// pass through the repeated hour; where they jump forward, the offset from before the jump,
// which moves the skipped reading forward by the jump. Depends only on the reading and the
// zone's rules.
std::chrono::seconds localOffsetOfReading(std::int64_t wallSeconds);

// ---- Steps through a day ----
// DateTime::local resolves a repeated reading to its first pass; a walk that has reached
// the second pass must stay in it and keep moving forward. Components carry over as in
// DateTime::local, and these throw std::out_of_range as it does.

// The local date-time that shows the components in `offset`, when one does; otherwise
// DateTime::local of them. A value rebuilt with some components changed stays in its own
// pass through a repeated hour.
DateTime localDateTimeInOffset(std::chrono::seconds offset, int year, int month, int day,
                               int hour = 0, int minute = 0, int second = 0, int millisecond = 0,
                               int microsecond = 0);

// The local date-time of the components, taken as its earliest reading later than `after`:
// where the clocks go back, the first pass through the repeated hour that lies after
// `after`; where they jump forward, the skipped reading moved forward by the jump. One
// second after `after` when no reading is later. On other days this is DateTime::local of
// the same components. `afterOffset` is the local offset at `after`.
DateTime localDateTimeAfter(const DateTime& after, std::chrono::seconds afterOffset, int year,
                            int month, int day, int hour = 0, int minute = 0, int second = 0);
DateTime localDateTimeAfter(const DateTime& after, int year, int month, int day, int hour = 0,
                            int minute = 0, int second = 0);

}  // namespace melvora
