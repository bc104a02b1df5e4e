/*
 * Decides which radios and segments of a mix are on the air at a moment, and what share each
 * segment gets. Window tests compare times of day only: the moment is moved to 1 January 1970 and
 * its weekday is checked separately. For the shares, radios are filtered by rule and by valid
 * segments, silent radios give way to those with music, and the weights are then scaled and split.
 * validSchedule and validScheduleSegments take a stricter route: they judge a radio's rule by the
 * clock's today, not by the given moment, and leave out the exact start of a window.
 */
#include "features/player/domain/utils/schedule_utils.hpp"

#include <QtNumeric>
#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>

#include "features/common/rrule/rrule.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "platform/clock.hpp"

namespace melvora {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMaxWeight = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinWeight = std::numeric_limits<std::int64_t>::min();

// Only this exact text takes the shortcut; a daily rule written in another way, or with further
// parts, goes through the RRule parser.
bool alwaysScheduled(const std::string& rrule) {
    return rrule.empty() || rrule == "FREQ=DAILY";
}

// The moment as the window tests see it, worked out once per call.
struct Probe {
    explicit Probe(const DateTime& t) : moment(oneOneSeventy(t)), day(dayAcronym(t)) {}
    DateTime moment;
    std::string_view day;
};

// An empty option list allows every day. Otherwise the weekday of the moment itself must be
// listed, also after midnight in a window that crosses it.
bool allowsDay(const Segment& segment, const Probe& probe) {
    return segment.options.empty() || std::find(segment.options.begin(), segment.options.end(),
                                                probe.day) != segment.options.end();
}

// Whether the moment lies in [B, E) (or its midnight-crossing complement);
// `startInclusive` decides whether the moment at B counts.
bool insideWindow(const Segment& segment, const Probe& probe, bool startInclusive) {
    const DateTime begins = segment.beginsAt();
    const DateTime ends = segment.finishAt();
    // Equal begin and end do not count as crossing, and no moment is both at or after B and before
    // B, so such a window is empty.
    const bool crosses = begins.isAfter(ends);
    const bool started =
        probe.moment.isAfter(begins) || (startInclusive && probe.moment.isAtSameMomentAs(begins));
    const bool beforeEnd = probe.moment.isBefore(ends);
    // For 22:00 to 02:00, 23:00 has started but is not before the end, 01:00 is before the end but
    // has not started, and 12:00 is neither. Exactly one condition holds inside a crossing window,
    // and both can never hold at once, hence the `!=`.
    return crosses ? (started != beforeEnd) : (started && beforeEnd);
}

bool validAt(const Segment& segment, const Probe& probe) {
    return allowsDay(segment, probe) && insideWindow(segment, probe, true);
}

bool hasSongs(const SegmentPtr& segment) {
    return !segment->songs.empty();
}

}  // namespace

const DaysMap::Day DaysMap::monday{1, "MO"};
const DaysMap::Day DaysMap::tuesday{2, "TU"};
const DaysMap::Day DaysMap::wednesday{3, "WE"};
const DaysMap::Day DaysMap::thursday{4, "TH"};
const DaysMap::Day DaysMap::friday{5, "FR"};
const DaysMap::Day DaysMap::saturday{6, "SA"};
const DaysMap::Day DaysMap::sunday{7, "SU"};

const std::vector<DaysMap::Day>& DaysMap::values() {
    static const std::vector<Day> days = {monday, tuesday,  wednesday, thursday,
                                          friday, saturday, sunday};
    return days;
}

// The reference points into the static list of values(), so it, and the code dayAcronym takes from
// it, outlive the call.
const DaysMap::Day& DaysMap::fromDateTime(const DateTime& t) {
    const int weekday = t.weekday();
    for (const Day& day : values()) {
        if (day.weekday == weekday) {
            return day;
        }
    }
    throw std::out_of_range("No element");
}

// Drops the date but keeps the time down to the millisecond, so that two moments compare by time
// of day alone.
DateTime oneOneSeventy(const DateTime& t) {
    const DateTime::Fields f = t.fields();
    return DateTime::local(1970, 1, 1, f.hour, f.minute, f.second, t.millisecond());
}

std::string_view dayAcronym(const DateTime& t) {
    return DaysMap::fromDateTime(t).code;
}

std::vector<std::string> unknownDayCodes(const Segment& segment) {
    std::vector<std::string> unknown;
    for (const std::string& code : segment.options) {
        const auto& days = DaysMap::values();
        const bool known = std::any_of(days.begin(), days.end(), [&code](const DaysMap::Day& day) {
            return day.code == code;
        });
        // Each unknown code is reported once, in order of first appearance. The comparison is
        // exact, so "mo" is unknown although "MO" is a day.
        if (!known && std::find(unknown.begin(), unknown.end(), code) == unknown.end()) {
            unknown.push_back(code);
        }
    }
    return unknown;
}

// Looks at the segment's days and window only, the start included; the rule of its radio plays no
// part here.
bool validScheduleNow(const Segment& segment, const DateTime& t) {
    return validAt(segment, Probe(t));
}

namespace {

// The radio of the mix that holds this very segment object, found by id as a radio may be
// listed twice.
const Radio& radioHolding(const Segment& segment, const Mix& mix) {
    // The segment must be an object of this mix: an equal copy matches no address and ends in the
    // exception below. If several radios share the id found, the first of them is returned.
    if (const std::optional<std::int64_t> radioId = findRadioId(mix, segment)) {
        for (const auto& candidate : mix.radios) {
            if (candidate->id == *radioId) {
                return *candidate;
            }
        }
    }
    throw std::out_of_range("No element");
}

// Whether the radio's rule has a moment today, for the clock's current time.
bool scheduledToday(const Radio& radio) {
    if (alwaysScheduled(radio.rrule)) {
        return true;
    }
    const auto moments = RRule::fromString(radio.rrule).generateTodayLocalTimes(clock().now());
    return std::any_of(moments.begin(), moments.end(), isToday);
}

// As the window test, except that the moment exactly at the window start does not count.
bool countable(const Segment& segment, const Probe& probe) {
    // With a window from 10:00, the moment 10:00:00.000 is refused and 10:00:00.001 accepted,
    // whereas validAt accepts both.
    return allowsDay(segment, probe) && insideWindow(segment, probe, false);
}

}  // namespace

bool validSchedule(const Segment& segment, const DateTime& t, const Mix& mix) {
    // `t` only decides the weekday and the window; the rule is judged for the clock's current day,
    // even when `t` lies on another one.
    return scheduledToday(radioHolding(segment, mix)) && countable(segment, Probe(t));
}

std::vector<SegmentPtr> getHighestPrioritySegments(const std::vector<SegmentPtr>& segments) {
    // For an empty list max_element returns the end iterator, which must not be dereferenced.
    if (segments.empty()) {
        return {};
    }
    const auto highest =
        (*std::max_element(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
            return a->priority < b->priority;
        }))->priority;
    std::vector<SegmentPtr> result;
    std::copy_if(segments.begin(), segments.end(), std::back_inserter(result),
                 [highest](const auto& s) { return s->priority == highest; });
    return result;
}

std::vector<SegmentPtr> validSegments(const Radio& radio, const DateTime& t) {
    const Probe probe(t);
    std::vector<SegmentPtr> valid;
    std::copy_if(radio.segments.begin(), radio.segments.end(), std::back_inserter(valid),
                 [&probe](const SegmentPtr& s) { return validAt(*s, probe); });
    // Priority is settled before music: a silent segment of priority 5 beats one with songs of
    // priority 3 and then stays alone, so the step below has nothing to choose from.
    valid = getHighestPrioritySegments(valid);
    if (valid.size() > 1) {
        // Music wins over silence; when every one of them is silent they all stay, so the
        // radio plays silence rather than dropping off the air.
        std::vector<SegmentPtr> withSongs;
        std::copy_if(valid.begin(), valid.end(), std::back_inserter(withSongs), hasSongs);
        if (!withSongs.empty()) {
            return withSongs;
        }
    }
    return valid;
}

bool hasContent(const std::vector<RadioPtr>& radios, const DateTime& t) {
    return std::any_of(radios.begin(), radios.end(), [&t](const RadioPtr& radio) {
        const auto valid = validSegments(*radio, t);
        return std::any_of(valid.begin(), valid.end(), hasSongs);
    });
}

std::vector<RadioPtr> removeSilenceSegmentsInRadios(const std::vector<RadioPtr>& radios,
                                                    const DateTime& t) {
    // Without this return an all-silent programme would lose every radio in the loop below; as it
    // is, the list comes back unchanged.
    if (!hasContent(radios, t)) {
        return radios;
    }
    std::vector<RadioPtr> withMusic;
    for (const auto& radio : radios) {
        const auto valid = validSegments(*radio, t);
        if (std::any_of(valid.begin(), valid.end(), hasSongs)) {
            withMusic.push_back(radio);
        }
    }
    return withMusic;
}

std::vector<RadioPtr> currentScheduledRadios(const std::vector<RadioPtr>& radios,
                                             const DateTime& t) {
    std::vector<RadioPtr> scheduled;
    for (const auto& radio : radios) {
        const bool onSchedule =
            alwaysScheduled(radio->rrule) || RRule::fromString(radio->rrule).isValidCurrentTime(t);
        // A radio on schedule but without a valid segment is dropped here. The share calculation
        // relies on that, since it divides by the number of valid segments.
        if (onSchedule && !validSegments(*radio, t).empty()) {
            scheduled.push_back(radio);
        }
    }
    return removeSilenceSegmentsInRadios(scheduled, t);
}

std::int64_t currentPonderation(const std::vector<RadioPtr>& radios) {
    // The server may send any 64-bit weight: add them as 128-bit two's complement (the high
    // word counts carries and sign extensions), then saturate.
    std::uint64_t low = 0;
    std::int64_t high = 0;
    for (const auto& radio : radios) {
        const auto weight = static_cast<std::uint64_t>(radio->mixPercentage);
        low += weight;
        // A sum smaller than the weight just added means the low word wrapped, which is a carry. A
        // negative weight has a high word of all ones, which is -1. For 5 and then -3, the carry
        // and the -1 cancel out, leaving high 0 and low 2.
        high += (low < weight ? 1 : 0) - (radio->mixPercentage < 0 ? 1 : 0);
    }
    // The total fits in 64 bits when the high word merely repeats the top bit of the low one: 0
    // for a total from 0 up to the maximum, -1 for a negative one.
    const bool fits = (high == 0 && low <= static_cast<std::uint64_t>(kMaxWeight)) ||
                      (high == -1 && low > static_cast<std::uint64_t>(kMaxWeight));
    if (fits) {
        return static_cast<std::int64_t>(low);
    }
    // Once the total does not fit, the sign of the high word tells on which side it left the
    // range.
    return high < 0 ? kMinWeight : kMaxWeight;
}

void removeRadioWithZeroMixPercentage(std::vector<RadioPtr>& radios) {
    std::erase_if(radios, [](const RadioPtr& radio) { return radio->mixPercentage == 0; });
}

// The scheduled radios' weights are scaled towards a total of 100, and each radio's result is
// split evenly among its valid segments. The sum is taken before zero-weight radios are removed,
// which does not alter it, and it selects one of three cases: 100 keeps the weights as they are, 0
// gives the radios equal shares, and any other sum sets a factor.
std::vector<SequentialPredictorSegmentData> getSequentialPredictionSegmentDataFromMix(
    const Mix& mix, const DateTime& t) {
    std::vector<RadioPtr> radios = currentScheduledRadios(mix.radios, t);
    const std::int64_t ponderation = currentPonderation(radios);
    std::int64_t factor = 1;
    if (ponderation == 100) {
        removeRadioWithZeroMixPercentage(radios);
    } else if (ponderation == 0) {
        // Guards the division below. An empty mix has no scheduled radios, so its sum is 0 and it
        // lands in this branch.
        if (mix.radios.empty()) {
            throw std::invalid_argument("A mix without radios has no shares");
        }
        // Counts all radios of the mix, not only the scheduled ones: with four radios of which two
        // are on schedule, each of the two gets 25.
        factor = 100 / static_cast<std::int64_t>(mix.radios.size());
    } else {
        // Integer division: weights 30 and 20 sum to 50, so the factor is 2 and they become 60 and
        // 40. Weights 10 and 20 sum to 30, the factor is 3, and the results 30 and 60 stay short
        // of 100.
        factor = 100 / ponderation;
        removeRadioWithZeroMixPercentage(radios);
    }

    std::vector<SequentialPredictorSegmentData> shares;
    for (const auto& radio : radios) {
        const auto segments = validSegments(*radio, t);
        // Not zero, because currentScheduledRadios kept only radios with a valid segment at this
        // same `t`; both calls must go on using the same moment.
        const auto count = static_cast<std::int64_t>(segments.size());
        const std::int64_t weight = ponderation == 0 ? 1 : radio->mixPercentage;
        std::int64_t weighted = 0;
        // Weights may be any 64-bit value, so an overflowing product is clamped to the end of the
        // range that matches its sign: the minimum when the signs differ, the maximum otherwise.
        if (qMulOverflow(weight, factor, &weighted)) {
            weighted = (weight < 0) != (factor < 0) ? kMinWeight : kMaxWeight;
        }
        for (const auto& segment : segments) {
            // The division truncates, so 50 over three segments gives 16 each and the remainder is
            // not handed out.
            shares.push_back({segment->id, weighted / count});
        }
    }
    return shares;
}

std::vector<SegmentPtr> validScheduleSegments(const Mix& mix, const DateTime& t) {
    // Each radio's rule is judged once per call, not once per segment.
    std::map<const Radio*, bool> radioToday;
    const Probe probe(t);
    std::vector<SegmentPtr> valid;
    for (const auto& segment : allSegments(mix)) {
        const Radio& radio = radioHolding(*segment, mix);
        // The key is the address of the radio inside the mix. try_emplace inserts only at the
        // first meeting, so the rule is evaluated just then and later segments reuse the answer.
        auto [it, inserted] = radioToday.try_emplace(&radio, false);
        if (inserted) {
            it->second = scheduledToday(radio);
        }
        if (it->second && countable(*segment, probe)) {
            valid.push_back(segment);
        }
    }
    if (valid.empty()) {
        return valid;
    }
    // After the ascending sort the last element holds the highest priority. Stability keeps the
    // surviving segments in programme order.
    std::stable_sort(valid.begin(), valid.end(),
                     [](const auto& a, const auto& b) { return a->priority < b->priority; });
    const auto highest = valid.back()->priority;
    std::erase_if(valid, [highest](const SegmentPtr& s) { return s->priority != highest; });
    // A single remaining segment is returned even if it is silent. From two on, silent ones are
    // removed, so the result is empty when all of them are silent, whereas validSegments would
    // keep them.
    if (valid.size() < 2) {
        return valid;
    }
    std::erase_if(valid, [](const SegmentPtr& s) { return s->songs.empty(); });
    return valid;
}

bool isToday(const DateTime& d) {
    const DateTime now = clock().now();
    // Both dates are rebuilt at local midnight, so the time of day has no influence on the
    // comparison.
    return DateTime::local(now.year(), now.month(), now.day())
        .isAtSameMomentAs(DateTime::local(d.year(), d.month(), d.day()));
}

bool isCurrentMinute(const DateTime& d) {
    const DateTime now = clock().now();
    const DateTime minute =
        DateTime::local(now.year(), now.month(), now.day(), now.hour(), now.minute());
    // The minute is half open: when the clock shows 10:15:30, everything from 10:15:00 up to but
    // not including 10:16:00 matches.
    return d == minute || (d.isAfter(minute) && d.isBefore(minute + 60s));
}

}  // namespace melvora
