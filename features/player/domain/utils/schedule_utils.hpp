#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/player/domain/entities/mix.hpp"
#include "features/player/domain/entities/sequential_predictor_segment_data.hpp"
#include "platform/date_time.hpp"

namespace melvora {

// Which segments of a mix may play at a moment, and in which proportions. Pure functions
// of their arguments and, where they say "today" or "now", of the registered clock. Errors
// (a rule or a window time that does not parse, a mix without radios) reach the caller.

// The weekdays with the codes that segments list in `options`.
class DaysMap {
public:
    struct Day {
        int weekday;  // Monday 1 to Sunday 7
        std::string_view code;
    };
    static const Day monday, tuesday, wednesday, thursday, friday, saturday, sunday;
    static const std::vector<Day>& values();
    static const Day& fromDateTime(const DateTime& t);
};

// The codes of the segment's `options` that name no weekday, each once, in list order. Such
// a code matches no day, so a segment listing only such codes is never on air.
std::vector<std::string> unknownDayCodes(const Segment& segment);

// t's time of day on 1 January 1970, local time, to the millisecond.
DateTime oneOneSeventy(const DateTime& t);
std::string_view dayAcronym(const DateTime& t);

// The segment's weekdays and window allow t (start inclusive, end exclusive; a window whose
// start is later than its end crosses midnight).
bool validScheduleNow(const Segment& segment, const DateTime& t);
// For counting: the segment's radio in `mix` must be scheduled today, and t must lie
// strictly after the window start. Throws std::out_of_range ("No element") when no radio of
// the mix holds the segment.
bool validSchedule(const Segment& segment, const DateTime& t, const Mix& mix);

std::vector<SegmentPtr> getHighestPrioritySegments(const std::vector<SegmentPtr>& segments);
std::vector<SegmentPtr> validSegments(const Radio& radio, const DateTime& t);
bool hasContent(const std::vector<RadioPtr>& radios, const DateTime& t);
std::vector<RadioPtr> removeSilenceSegmentsInRadios(const std::vector<RadioPtr>& radios,
                                                    const DateTime& t);
std::vector<RadioPtr> currentScheduledRadios(const std::vector<RadioPtr>& radios,
                                             const DateTime& t);
// The sum of the radios' weights, saturated to the 64-bit range (exact whenever it fits).
std::int64_t currentPonderation(const std::vector<RadioPtr>& radios);
void removeRadioWithZeroMixPercentage(std::vector<RadioPtr>& radios);

// The segments on air at t with their target shares; a weighted share beyond the 64-bit
// range saturates. Throws std::invalid_argument for a
// mix without radios when no radio on air carries a weight.
std::vector<SequentialPredictorSegmentData> getSequentialPredictionSegmentDataFromMix(
    const Mix& mix, const DateTime& t);
// Mix-wide segments playable at t, without weights (order carries no meaning).
std::vector<SegmentPtr> validScheduleSegments(const Mix& mix, const DateTime& t);

// Against the registered clock's local date.
bool isToday(const DateTime& d);
// d lies in the clock's current minute.
bool isCurrentMinute(const DateTime& d);

}  // namespace melvora
