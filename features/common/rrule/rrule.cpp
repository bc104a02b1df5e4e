/*
 * Parses the text of a recurrence rule and lists the moments of one local day at which it occurs.
 * fromString normalises the text, cuts it into key and value pairs and fills the rule's fields;
 * malformed numbers and dates throw RRuleFormatError. generateTodayLocalTimes then walks from one
 * local midnight towards the next: getNextAdjustedDate proposes the next candidate,
 * dateMatchesCriteria accepts or rejects it, and the interval thins out the matches.
 * isValidCurrentTime judges a single moment against that list. The BY filters are sets, and an
 * empty set restricts nothing.
 */
#include "features/common/rrule/rrule.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "features/common/rrule/date_time_extension.hpp"
#include "platform/clock.hpp"
#include "platform/local_time.hpp"

namespace melvora {

namespace {

// Every non-overlapping occurrence of `from`, scanning left to right once.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        const std::size_t found = text.find(from, position);
        if (found == std::string_view::npos) {
            result.append(text.substr(position));
            return result;
        }
        result.append(text.substr(position, found - position));
        result.append(to);
        // `from` must not be empty: the search would then match at the same position again and the
        // loop would not end.
        position = found + from.size();
    }
}

// Every piece, empty ones included; an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
    // The pieces are views into `text`, so its characters must outlive them. fromString splits a
    // local string that lives through its whole loop.
    std::vector<std::string_view> pieces;
    std::size_t position = 0;
    while (true) {
        const std::size_t found = text.find(separator, position);
        if (found == std::string_view::npos) {
            pieces.push_back(text.substr(position));
            return pieces;
        }
        pieces.push_back(text.substr(position, found - position));
        position = found + 1;
    }
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal with an optional sign; blanks around it are ignored.
std::int64_t parseInteger(std::string_view text) {
    // `digits` shrinks while `text` stays whole, so the error message shows the value as it was
    // given.
    std::string_view digits = text;
    while (!digits.empty() && isBlank(digits.front())) {
        digits.remove_prefix(1);
    }
    while (!digits.empty() && isBlank(digits.back())) {
        digits.remove_suffix(1);
    }
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    const auto fail = [text]() {
        return RRuleFormatError("Invalid integer: " + std::string(text));
    };
    // Blank text and a lone sign both end up here with no digits left.
    if (digits.empty()) {
        throw fail();
    }
    // Accumulate toward the negative side so that the smallest value fits.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (const char c : digits) {
        if (!isDigit(c)) {
            throw fail();
        }
        const int digit = c - '0';
        // Tests for overflow before multiplying, with a division that rounds toward zero. At value
        // -922337203685477580 the digit 8 passes and gives exactly the lowest value; the digit 9
        // makes the limit -922337203685477579, so the text is rejected.
        if (value < (lowest + digit) / 10) {
            throw fail();
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart: 9223372036854775808 is accepted with a
        // minus sign and rejected without one.
        if (value == lowest) {
            throw fail();
        }
        value = -value;
    }
    return value;
}

// Duplicates collapse in the set, and firstAfter relies on its ascending order. An empty piece, as
// in "1,,2", throws through parseInteger.
RRule::IntSet parseIntegerList(std::string_view value) {
    RRule::IntSet numbers;
    for (const std::string_view piece : split(value, ',')) {
        numbers.insert(parseInteger(piece));
    }
    return numbers;
}

// Reads ISO 8601 date-times: 20240315, 2024-03-15, 20240315T0830, 2024-03-15T08:30:00.5,
// 20240315T083000Z, 2024-03-15 08:30:00+01:00. A zone designator makes the value UTC.
class DateTimeReader {
public:
    explicit DateTimeReader(std::string_view text) : text_(text) {}

    // Reads from left to right, with position_ as the reader's only changing state, so one reader
    // serves one call. A date alone gives local midnight. After the hour, the minute, second and
    // fraction may each be left out, but a later one needs those before it.
    DateTime read() {
        const int year = digits(4);
        const int month = datePart();
        const int day = datePart();
        int hour = 0;
        int minute = 0;
        int second = 0;
        int micros = 0;
        std::optional<int> offsetMinutes;
        if (!atEnd()) {
            if (peek() != 'T' && peek() != ' ') {
                fail();
            }
            ++position_;
            hour = digits(2);
            // startsTimePart looks at the current character without a bounds check, so atEnd has
            // to be tested first.
            if (!atEnd() && startsTimePart()) {
                minute = timePart();
                if (!atEnd() && startsTimePart()) {
                    second = timePart();
                    if (!atEnd() && (peek() == '.' || peek() == ',')) {
                        ++position_;
                        micros = fraction();
                    }
                }
            }
            // A zone is looked for only after a time: "20240315Z" has already failed at the check
            // for 'T' or a blank.
            offsetMinutes = zone();
        }
        if (!atEnd()) {
            fail();
        }
        // The month is checked before daysInMonth is called, since that indexes its table with
        // month - 1. Values out of range are rejected here because DateTime would carry them over,
        // turning 30 February into a day in March.
        if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
            minute > 59 || second > 59) {
            fail();
        }
        try {
            if (!offsetMinutes) {
                return DateTime::local(year, month, day, hour, minute, second, 0, micros);
            }
            // The components are the wall clock east of UTC by the offset, so the offset is taken
            // away: 08:30+01:00 has 60 minutes and becomes 07:30 UTC.
            return DateTime::utc(year, month, day, hour, minute, second, 0, micros)
                .subtract(std::chrono::minutes(*offsetMinutes));
        } catch (const std::out_of_range&) {
            // A date that DateTime cannot represent is reported as a format error, like other bad
            // dates. fail() does not return, so no path leaves read() without a value.
            fail();
        }
    }

private:
    [[noreturn]] void fail() const {
        throw RRuleFormatError("Invalid date format: " + std::string(text_));
    }

    bool atEnd() const { return position_ >= text_.size(); }
    char peek() const { return text_[position_]; }

    int digits(int n) {
        int value = 0;
        for (int i = 0; i < n; ++i) {
            if (atEnd() || !isDigit(peek())) {
                fail();
            }
            value = value * 10 + (peek() - '0');
            ++position_;
        }
        return value;
    }

    // "-MM" or "MM".
    int datePart() {
        if (!atEnd() && peek() == '-') {
            ++position_;
        }
        return digits(2);
    }

    bool startsTimePart() const { return peek() == ':' || isDigit(peek()); }

    // ":mm" or "mm".
    int timePart() {
        if (peek() == ':') {
            ++position_;
        }
        return digits(2);
    }

    // Microseconds from the first six digits; further digits are dropped.
    int fraction() {
        int value = 0;
        int count = 0;
        while (!atEnd() && isDigit(peek())) {
            if (count < 6) {
                value = value * 10 + (peek() - '0');
            }
            ++count;
            ++position_;
        }
        if (count == 0) {
            fail();
        }
        // Pads short fractions to microseconds: ".5" has value 5 after one digit and is multiplied
        // by ten five times, giving 500000. ".1234567" stops adding at 123456 and has a count of
        // 7, so nothing is padded.
        for (; count < 6; ++count) {
            value *= 10;
        }
        return value;
    }

    // Offset east of UTC in minutes, or none for local time.
    std::optional<int> zone() {
        if (atEnd()) {
            return std::nullopt;
        }
        // One blank may stand before the zone, as in "08:30 +01:00", but a blank with nothing
        // after it is an error.
        if (peek() == ' ') {
            ++position_;
            if (atEnd()) {
                fail();
            }
        }
        const char c = peek();
        if (c == 'Z' || c == 'z') {
            ++position_;
            // Zero is not the same as no value: zero makes read() build a UTC date-time, no value
            // a local one.
            return 0;
        }
        if (c != '+' && c != '-') {
            fail();
        }
        ++position_;
        const int hours = digits(2);
        int minutes = 0;
        // The minutes may be left out or written with or without a colon: "+01", "+0130" and
        // "+01:30" are all read.
        if (!atEnd()) {
            minutes = timePart();
        }
        if (hours > 23 || minutes > 59) {
            fail();
        }
        const int offset = hours * 60 + minutes;
        // The sign covers hours and minutes together: "-03:30" is 210 minutes, returned as -210.
        return c == '-' ? -offset : offset;
    }

    static bool isLeapYear(int year) {
        return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    }

    // `month` must be from 1 to 12; read() makes sure of that before calling.
    static int daysInMonth(int year, int month) {
        static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
    }

    // A view, not a copy: the text must stay alive while the reader is in use.
    std::string_view text_;
    std::size_t position_ = 0;
};

DateTime parseDateTime(std::string_view text) {
    return DateTimeReader(text).read();
}

bool contains(const RRule::IntSet& set, std::int64_t value) {
    return set.count(value) != 0;
}

// The smallest value of `set` greater than `component`, if any.
std::optional<std::int64_t> firstAfter(const RRule::IntSet& set, std::int64_t component) {
    // upper_bound skips an equal value, so a step cannot land on the component it started from:
    // for {0, 30}, component 0 gives 30 and component 30 gives none.
    const auto found = set.upper_bound(component);
    if (found == set.end()) {
        return std::nullopt;
    }
    return *found;
}

// A target component at most `reach` beyond the current one. Any larger target lands days
// past the end of the day being generated just the same, and capping keeps the date
// representable however large the rule's number is.
int capped(std::int64_t target, int component, int reach) {
    // The minimum is taken in 64 bits before narrowing. With component 10 and reach 4320, a target
    // of 5000000000 becomes 4330, which fits an int.
    return static_cast<int>(std::min<std::int64_t>(target, std::int64_t{component} + reach));
}

}  // namespace

RRule RRule::fromString(std::string_view text) {
    // The order matters. Line breaks must become ';' before "Z;" is searched for, so that a Z at
    // the end of a line is found too. "DTSTART:20240315T083000Z\nRRULE:FREQ=DAILY" ends up as
    // "DTSTART:20240315T083000;FREQ=DAILY", and the start is then read as local time.
    std::string normalised = replaceAll(text, "RRULE:", "");
    normalised = replaceAll(normalised, "\n", ";");
    normalised = replaceAll(normalised, "Z;", ";");

    RRule rule;
    bool frequencySet = false;
    for (const std::string_view part : split(normalised, ';')) {
        // DTSTART may be joined to its value by a colon, the other keys by '='. The colon form is
        // split at each colon, so its time has to be written without them, as in 20240315T083000.
        const bool colonForm = part.find("DTSTART") != std::string_view::npos &&
                               part.find(':') != std::string_view::npos;
        const std::vector<std::string_view> pieces = split(part, colonForm ? ':' : '=');
        // An empty part splits into a single piece, so a trailing ';' or an empty line makes the
        // whole rule invalid. A part with an unknown key passes this check and is then ignored.
        if (pieces.size() != 2) {
            throw RRuleFormatError("Invalid format: " + std::string(text));
        }
        const std::string_view key = pieces[0];
        const std::string_view value = pieces[1];
        if (key == "FREQ") {
            rule.frequency_ = parseFrequency(value);
            frequencySet = true;
        } else if (key == "DTSTART") {
            rule.dtStart_ = parseDateTime(value);
        } else if (key == "UNTIL") {
            rule.until_ = parseDateTime(value);
        } else if (key == "BYDAY") {
            rule.byDay_ = parseDaysOfWeek(value);
        } else if (key == "COUNT") {
            rule.count_ = parseInteger(value);
        } else if (key == "INTERVAL") {
            rule.interval_ = parseInteger(value);
        } else if (key == "WKST") {
            // Any value but "SU" counts as Monday.
            rule.wkst_ = value == "SU" ? 7 : 1;
        } else if (key == "BYHOUR") {
            rule.byHour_ = parseIntegerList(value);
        } else if (key == "BYMINUTE") {
            rule.byMinute_ = parseIntegerList(value);
        } else if (key == "BYSECOND") {
            rule.bySecond_ = parseIntegerList(value);
        } else if (key == "BYMONTH") {
            rule.byMonth_ = parseIntegerList(value);
        } else if (key == "BYMONTHDAY") {
            rule.byMonthDay_ = parseIntegerList(value);
        } else if (key == "BYYEARDAY") {
            rule.byYearDay_ = parseIntegerList(value);
        } else if (key == "BYWEEKNO") {
            // Checked for form like the other lists, then dropped: week numbers steer nothing.
            parseIntegerList(value);
        }
    }
    // The frequency is the one mandatory part, and it is checked after the loop because the parts
    // may come in any order.
    if (!frequencySet) {
        throw std::runtime_error("Frequency is not set");
    }
    return rule;
}

RRuleFrequency RRule::parseFrequency(std::string_view text) {
    static constexpr std::pair<std::string_view, RRuleFrequency> names[] = {
        {"SECONDLY", RRuleFrequency::secondly}, {"MINUTELY", RRuleFrequency::minutely},
        {"HOURLY", RRuleFrequency::hourly},     {"DAILY", RRuleFrequency::daily},
        {"WEEKLY", RRuleFrequency::weekly},     {"MONTHLY", RRuleFrequency::monthly},
        {"YEARLY", RRuleFrequency::yearly}};
    for (const auto& [name, frequency] : names) {
        if (text == name) {
            return frequency;
        }
    }
    throw RRuleFormatError("Invalid frequency: " + std::string(text));
}

RRule::IntSet RRule::parseDaysOfWeek(std::string_view value) {
    static constexpr std::string_view names[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    IntSet days;
    for (const std::string_view piece : split(value, ',')) {
        // The position in the table plus one is the weekday number, Monday 1 to Sunday 7, which is
        // compared with DateTime's weekday. Pieces that are not in the table are skipped without
        // an error.
        const auto found = std::find(std::begin(names), std::end(names), piece);
        if (found != std::end(names)) {
            days.insert(found - std::begin(names) + 1);
        }
    }
    return days;
}

std::vector<DateTime> RRule::generateTodayLocalTimes(std::optional<DateTime> now) const {
    const DateTime moment = now ? *now : clock().now();
    const DateTime start = beginningOfDay(moment);
    const DateTime limit = begninningOfNextDay(moment);

    std::vector<DateTime> result;
    // Unsigned so that extreme intervals wrap instead of overflowing; only matches count.
    const auto interval = static_cast<std::uint64_t>(interval_);
    // Starting one short of the interval makes the day's first match count. With interval 2 the
    // counter goes from 1 to 2 and the match is kept, the next match brings it from 0 to 1 and is
    // dropped, and the third is kept again. The counter starts afresh on each call.
    std::uint64_t counter = interval - 1;
    const DateTime::Fields startFields = start.fields();
    DateTime current = start;
    while (current.isBefore(limit) && static_cast<std::int64_t>(result.size()) < count_) {
        const DateTime::Fields currentFields = current.fields();
        if (dateMatchesCriteria(current, currentFields)) {
            ++counter;
            if (counter == interval) {
                result.push_back(current);
                counter = 0;
            }
        }
        // Each step has to lie after `current`, or the walk might not reach the limit. The fields
        // already taken apart are handed on, so they are not worked out twice for one moment.
        current = getNextAdjustedDate(current, currentFields, startFields);
        // A daily rule also yields the next midnight when the day has exactly 24 hours.
        if (frequency_ == RRuleFrequency::daily && current.isAtSameMomentAs(limit) &&
            dateMatchesCriteria(current)) {
            result.push_back(current);
        }
    }
    return result;
}

bool RRule::dateMatchesCriteria(const DateTime& moment) const {
    return dateMatchesCriteria(moment, moment.fields());
}

// `m` must be the fields of `moment`. A moment has to pass every filter that is set.
bool RRule::dateMatchesCriteria(const DateTime& moment, const DateTime::Fields& m) const {
    if (!byDay_.empty() && !contains(byDay_, m.weekday)) {
        return false;
    }
    if (!byYearDay_.empty() && !contains(byYearDay_, m.yearDay)) {
        return false;
    }
    if (!byMonth_.empty() && !contains(byMonth_, m.month)) {
        return false;
    }
    if (!byMonthDay_.empty() && !contains(byMonthDay_, m.day)) {
        return false;
    }
    // Both bounds are inclusive here: a moment equal to DTSTART or UNTIL still matches.
    if (dtStart_ && moment.isBefore(*dtStart_)) {
        return false;
    }
    if (until_ && moment.isAfter(*until_)) {
        return false;
    }
    if (!byHour_.empty() && !contains(byHour_, m.hour)) {
        return false;
    }
    if (!byMinute_.empty() && !contains(byMinute_, m.minute)) {
        return false;
    }
    if (!bySecond_.empty() && !contains(bySecond_, m.second)) {
        return false;
    }
    return true;
}

DateTime RRule::getNextAdjustedDate(const DateTime& current, const DateTime& dayStart) const {
    return getNextAdjustedDate(current, current.fields(), dayStart.fields());
}

// Looks for the next filter value from the smallest unit upwards and resets the units below it to
// zero, or to the first day below a month. With hours {8, 20} and minutes {0, 30}, the walk from
// midnight goes 00:30, 08:00, 08:30, 20:00, 20:30 and then on to nextDate. A candidate need not
// satisfy the other filters: 00:30 is proposed here and rejected by dateMatchesCriteria.
DateTime RRule::getNextAdjustedDate(const DateTime& current, const DateTime::Fields& c,
                                    const DateTime::Fields& dayStart) const {
    // Minutely rules do not jump between filter values; they take plain steps and leave the
    // filtering to dateMatchesCriteria.
    if (frequency_ == RRuleFrequency::minutely) {
        return nextDate(frequency_, current, c, dayStart);
    }
    // Passes the offset in force at `current`, so that a step inside a repeated hour stays in its
    // pass and does not go back in time.
    const auto after = [&](int year, int month, int day, int hour = 0, int minute = 0,
                           int second = 0) {
        return localDateTimeAfter(current, c.offset, year, month, day, hour, minute, second);
    };
    if (const auto v = firstAfter(bySecond_, c.second)) {
        // The reach is three days in the unit of the component: 3 * 86400 seconds here, 3 * 1440
        // minutes and 3 * 24 hours below.
        return after(c.year, c.month, c.day, c.hour, c.minute, capped(*v, c.second, 3 * 86400));
    }
    if (const auto v = firstAfter(byMinute_, c.minute)) {
        return after(c.year, c.month, c.day, c.hour, capped(*v, c.minute, 3 * 1440));
    }
    if (const auto v = firstAfter(byHour_, c.hour)) {
        return after(c.year, c.month, c.day, capped(*v, c.hour, 3 * 24));
    }
    // From here on a found value lies on a later date, so the result is a midnight at or past the
    // end of the generated day, which ends that walk.
    if (const auto v = firstAfter(byDay_, c.weekday)) {
        // The distance between the weekdays is added to the date: on the 13th with weekday 3, a
        // target of 5 gives 13 + 5 - 3, the 15th. Days past the end of the month carry over.
        return after(c.year, c.month, c.day + capped(*v, c.weekday, 7) - c.weekday);
    }
    if (const auto v = firstAfter(byMonthDay_, c.day)) {
        return after(c.year, c.month, capped(*v, c.day, 3));
    }
    if (const auto v = firstAfter(byYearDay_, c.yearDay)) {
        // Midnight of that day of the year: the day of January carries over.
        return after(c.year, 1, capped(*v, c.yearDay, 3));
    }
    if (const auto v = firstAfter(byMonth_, c.month)) {
        return after(c.year, capped(*v, c.month, 2), 1);
    }
    return nextDate(frequency_, current, c, dayStart);
}

bool RRule::isValidCurrentTime(const DateTime& moment) const {
    // The bounds are exclusive here, unlike in dateMatchesCriteria: a moment equal to DTSTART or
    // UNTIL is not valid.
    if (dtStart_ && !moment.isAfter(*dtStart_)) {
        return false;
    }
    if (until_ && !moment.isBefore(*until_)) {
        return false;
    }
    // A daily rule accepts the whole of a listed weekday within the bounds above, without
    // generating occurrences or looking at the other filters.
    if (frequency_ == RRuleFrequency::daily && contains(byDay_, moment.weekday())) {
        return true;
    }
    const std::vector<DateTime> times = generateTodayLocalTimes(moment);
    if (times.empty()) {
        return false;
    }
    // The list is in ascending order, so its ends are the first and last occurrences. With 08:00
    // and 20:00, 07:59 is refused and 12:00 goes on to the next check.
    if (times.front().isAfter(moment) || times.back().isBefore(moment)) {
        return false;
    }
    // Truncation keeps the sub-second parts, so this only excludes moments on a whole
    // second whose hour (hourly) or minute (minutely) holds an occurrence.
    const DateTime truncated = adjustedDateInFrequency(moment, frequency_);
    for (const DateTime& time : times) {
        // For an hourly rule with an occurrence at 08:00:00.000, the moment 08:15:00.000 truncates
        // to the same value and is refused, while 08:15:00.250 keeps its 250 milliseconds and
        // differs. Frequencies other than hourly and minutely truncate nothing, so there a moment
        // is refused when it equals an occurrence.
        if (adjustedDateInFrequency(time, frequency_) == truncated) {
            return false;
        }
    }
    return true;
}

}  // namespace melvora
