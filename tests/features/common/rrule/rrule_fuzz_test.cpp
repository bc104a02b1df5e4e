/*
 * Feeds 4000 random rule texts, every second one further damaged, to RRule::fromString and
 * evaluates the rules that parse. One seeded engine builds the texts piece by piece, and a second
 * picks one of six days as the current time. A text must either yield a rule or raise one of the
 * expected failures; a rule then has its moments checked against the bounds of that day and
 * against its count. Counters kept across the loop are compared with minimum totals at the end, so
 * a generator that drifts towards one outcome fails the test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "features/common/rrule/date_time_extension.hpp"
#include "features/common/rrule/rrule.hpp"
#include "support/scoped_time_zone.hpp"

namespace melvora {
namespace {

// Builds rule texts from the grammar's pieces, valid and broken, with a fixed seed so a
// failure is reproducible.
class RuleTextGenerator {
public:
    // The C++ standard fixes the engine's sequence but not the algorithm of the distribution in
    // between(), so a seed repeats its texts with the same standard library and may give others
    // with a different one.
    explicit RuleTextGenerator(std::uint32_t seed) : random_(seed) {}

    std::string rule() {
        std::string text = chance(10) ? "RRULE:" : "";
        const int parts = between(1, 6);
        // Most rules name a frequency somewhere, as the server's do.
        const int frequencyAt = chance(75) ? between(0, parts - 1) : -1;
        // With frequencyAt at -1 no index matches, and a FREQ part appears only if part() happens
        // to draw one. Such rules feed the "Frequency is not set" outcome.
        for (int i = 0; i < parts; ++i) {
            if (i > 0) {
                text += chance(8) ? "\n" : ";";
            }
            text += i == frequencyAt ? "FREQ=" + frequency() : part();
        }
        if (chance(15)) {
            text += pick({";", "Z", "\n", ";;", "="});
        }
        return text;
    }

    // A rule with a few characters inserted, removed, replaced or repeated.
    std::string mutated(std::string text) {
        static const std::string alphabet = ";=:,ZT-+.0123456789 \nRULEFQDAYHOMNBSWKIXVC";
        const int edits = between(1, 4);
        for (int i = 0; i < edits; ++i) {
            // An empty text uses position 0, because between(0, -1) would break the distribution's
            // precondition that low does not exceed high.
            const std::size_t at = text.empty() ? 0 : between(0, int(text.size()) - 1);
            const char c = alphabet[between(0, int(alphabet.size()) - 1)];
            switch (between(0, 3)) {
                case 0:
                    text.insert(text.begin() + at, c);
                    break;
                case 1:
                    if (!text.empty()) {
                        text.erase(at, 1);
                    }
                    break;
                case 2:
                    if (!text.empty()) {
                        text[at] = c;
                    }
                    break;
                default:
                    // substr stops at the end of the text and returns a copy, so inserting a piece
                    // of the text into itself is well defined. "FREQ" with position 1 and length 2
                    // becomes "FREREQ"; an empty text stays empty.
                    text.insert(at, text.substr(at, between(1, 8)));
                    break;
            }
        }
        return text;
    }

private:
    std::string part() {
        // Seventeen equally likely draws: 0 to 2 all give a frequency, and 16 falls to the default
        // branch.
        switch (between(0, 16)) {
            case 0:
            case 1:
            case 2:
                return "FREQ=" + frequency();
            case 3:
                return (chance(50) ? "DTSTART:" : "DTSTART=") + date();
            case 4:
                return "UNTIL=" + date();
            case 5:
                return "COUNT=" + number();
            case 6:
                return "INTERVAL=" + number();
            case 7:
                return "BYHOUR=" + list(0, 23);
            case 8:
                return "BYMINUTE=" + list(0, 59);
            case 9:
                return "BYSECOND=" + list(0, 59);
            case 10:
                return "BYDAY=" + days();
            case 11:
                return "BYMONTHDAY=" + list(-31, 31);
            case 12:
                return "BYYEARDAY=" + list(-366, 366);
            case 13:
                return "BYMONTH=" + list(1, 12);
            case 14:
                return "BYWEEKNO=" + list(-53, 53);
            case 15:
                return "WKST=" + pick({"MO", "SU", "XX", ""});
            default:
                return pick({"BYSETPOS=-1", "freq=daily", "X-NAME=a=b", "TZID=Europe/Madrid", "",
                             "FREQ", "DTSTART;TZID=Europe/Madrid:20240101T090000"});
        }
    }

    std::string frequency() {
        // Secondly rules may walk every second of the day; keep them rare.
        if (chance(3)) {
            return "SECONDLY";
        }
        return pick({"MINUTELY", "HOURLY", "HOURLY", "DAILY", "DAILY", "WEEKLY", "MONTHLY",
                     "YEARLY", "daily", "FORTNIGHTLY", ""});
    }

    std::string number() {
        // The long numbers sit at and just past the limits of a signed 64-bit integer; the others
        // vary the spelling with blanks, a plus sign, a fraction or a hexadecimal prefix.
        if (chance(10)) {
            return pick({"9223372036854775807", "-9223372036854775808", "9223372036854775808", "x",
                         "", " 7 ", "+3", "1.5", "0x10"});
        }
        return std::to_string(between(-3, 2000));
    }

    std::string list(int low, int high) {
        std::string text;
        const int n = between(1, 4);
        for (int i = 0; i < n; ++i) {
            if (i > 0) {
                text += ",";
            }
            if (chance(8)) {
                text += pick({"", "x", "99999999999", "-99999999999", " 5", "2147483648"});
            } else {
                // Reaches two past each end, so list(0, 23) draws from -2 to 25. Values are
                // neither sorted nor made unique.
                text += std::to_string(between(low - 2, high + 2));
            }
        }
        return text;
    }

    std::string days() {
        std::string text;
        const int n = between(1, 4);
        for (int i = 0; i < n; ++i) {
            if (i > 0) {
                text += ",";
            }
            text += pick({"MO", "TU", "WE", "TH", "FR", "SA", "SU", "1MO", "-1FR", "mo", ""});
        }
        return text;
    }

    std::string date() {
        char buffer[64];
        // Days up to 28 exist in any month. Without the flag the ranges also include month 0 and
        // 13, day 0 and 32, hour 24, and minute and second 60, though a draw may still form a real
        // date.
        const bool valid = chance(85);
        const int year = chance(5) ? between(0, 9999) : between(2025, 2027);
        const int month = valid ? between(1, 12) : between(0, 13);
        const int day = valid ? between(1, 28) : between(0, 32);
        // A date without a time returns here and so never gets a fraction or a zone suffix.
        if (chance(20)) {
            std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", year, month, day);
            return buffer;
        }
        const bool extended = chance(40);
        std::snprintf(buffer, sizeof buffer,
                      extended ? "%04d-%02d-%02dT%02d:%02d:%02d" : "%04d%02d%02dT%02d%02d%02d",
                      year, month, day, between(0, valid ? 23 : 24), between(0, valid ? 59 : 60),
                      between(0, valid ? 59 : 60));
        std::string text = buffer;
        if (chance(15)) {
            // Up to seven digits without padding, one more than microseconds need.
            text += "." + std::to_string(between(0, 9999999));
        }
        if (chance(30)) {
            text += valid ? pick({"Z", "+01:00", "-0530", "+14"}) : pick({"Y", " ", "+25"});
        }
        return text;
    }

    std::string pick(std::initializer_list<const char*> options) {
        // Needs at least one option, since an empty list would ask between() for the range 0 to
        // -1.
        return *(options.begin() + between(0, int(options.size()) - 1));
    }
    // Each call uses up a draw, so adding or removing one changes the texts that follow it.
    bool chance(int percent) { return between(0, 99) < percent; }
    int between(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }

    std::mt19937 random_;
};

bool hasPrefix(const std::string& text, const char* prefix) {
    // A backward search that starts at position 0 can match only there, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

// Parses rule texts and evaluates every record that parses on ordinary and daylight-saving
// days. The parser may only return a record or raise its documented failures; evaluation
// must end with moments inside the day.
TEST(RRuleFuzz, ParserAndGeneratorStayWithinTheirContracts) {
    // Must come before the days below, whose local components are read in this zone.
    testing::ScopedTimeZone zone("Europe/Madrid");
    // Includes 02:30 in the skipped and in the repeated hour, day 366 of a leap year, and a UTC
    // value that is already 01:30 on 16 June in Madrid.
    const std::vector<DateTime> days{
        DateTime::local(2026, 1, 5, 12, 0, 0, 500), DateTime::local(2026, 3, 29, 2, 30),
        DateTime::local(2026, 10, 25, 2, 30),       DateTime::local(2024, 12, 31, 23, 59, 59),
        DateTime::local(2026, 7, 1, 0, 30),         DateTime::utc(2026, 6, 15, 23, 30)};
    // At most one moment per second of a 25-hour day, plus a daily rule's next midnight.
    constexpr std::size_t maxMoments = 25 * 3600 + 1;

    RuleTextGenerator generator(20260105);
    std::mt19937 pickDay(7);
    int parsed = 0;
    int formatErrors = 0;
    int notSet = 0;
    std::size_t mostMoments = 0;
    constexpr int cases = 4000;
    for (int i = 0; i < cases; ++i) {
        std::string text = generator.rule();
        if (i % 2 == 1) {
            text = generator.mutated(text);
        }
        SCOPED_TRACE("rule #" + std::to_string(i) + ": " + text);
        std::optional<RRule> rule;
        try {
            rule = RRule::fromString(text);
            ++parsed;
        } catch (const RRuleFormatError& error) {
            const std::string message = error.what();
            // Only the general message must quote the whole text; the other three are checked by
            // their prefix.
            EXPECT_TRUE(message == "Invalid format: " + text ||
                        hasPrefix(message, "Invalid frequency: ") ||
                        hasPrefix(message, "Invalid integer: ") ||
                        hasPrefix(message, "Invalid date format: "))
                << message;
            ++formatErrors;
        } catch (const std::runtime_error& error) {
            // typeid demands exactly std::runtime_error, so a derived exception fails even with
            // the same message.
            EXPECT_EQ(typeid(error), typeid(std::runtime_error));
            EXPECT_STREQ(error.what(), "Frequency is not set");
            ++notSet;
        } catch (...) {
            ADD_FAILURE() << "undocumented failure";
        }
        if (!rule) {
            continue;
        }
        // This engine advances only for rules that parsed, so a change in what parses also changes
        // the days given to later rules.
        const DateTime now = days[pickDay() % days.size()];
        std::vector<DateTime> times;
        ASSERT_NO_THROW(times = rule->generateTodayLocalTimes(now));
        ASSERT_LE(times.size(), maxMoments);
        mostMoments = std::max(mostMoments, times.size());
        const DateTime start = beginningOfDay(now);
        const DateTime limit = begninningOfNextDay(now);
        for (const DateTime& time : times) {
            ASSERT_FALSE(time.isBefore(start)) << time.toString();
            // The upper bound is inclusive because a daily rule may end on the next midnight
            // itself.
            ASSERT_FALSE(time.isAfter(limit)) << time.toString();
            ASSERT_FALSE(time.isUtc());
        }
        // The signed cast turns an empty result into -1 instead of a huge unsigned value. COUNT=3
        // allows up to four moments.
        if (rule->count() >= 0) {
            // Only a daily rule's next midnight may exceed the count.
            ASSERT_LE(static_cast<std::int64_t>(times.size()) - 1, rule->count());
        }
        // Only the absence of an exception is checked; the answer itself is ignored.
        ASSERT_NO_THROW(rule->isValidCurrentTime(now));
    }
    // The generator must reach every outcome for the test to mean something.
    EXPECT_GT(parsed, cases / 5);
    // With 4000 cases the floors are 800 parsed rules, 400 format errors and 40 rules without a
    // frequency.
    EXPECT_GT(formatErrors, cases / 10);
    EXPECT_GT(notSet, cases / 100);
    // A minutely walk over an ordinary day gives 1440 moments, so passing 1000 shows that long
    // walks were really evaluated.
    EXPECT_GT(mostMoments, 1000u);
    std::printf("parsed %d, format errors %d, no frequency %d, most moments %zu\n", parsed,
                formatErrors, notSet, mostMoments);
}

}  // namespace
}  // namespace melvora
