/*
 * Checks that advert and announcement records are read from JSON strictly, written back in a fixed
 * form, and compared and printed by known rules. Two builders supply complete records that the
 * tests alter before passing them to the DTOs, whose toModel() gives the plain models. The table
 * tests treat a case without a check as a record that must be refused. Later tests go through the
 * response wrapper, which holds announcements in a data array just as an announcement holds its
 * adverts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "features/advertisements/data/dtos/announcement_dto.hpp"
#include "features/advertisements/domain/utils/announcement_utils.hpp"
#include "melvora_core/extensions/json_reading.hpp"

namespace melvora {
namespace {

// Builds a complete advert that reads without error. The id goes into both the id member and the
// path, so advertJson(2) ends in adverts/2.mp3 and records can be told apart by URL. The two dates
// differ on purpose: date_start has no zone designator and date_end ends in Z, so one record
// covers both kinds of date-time.
Json advertJson(std::int64_t id = 7) {
    return Json::parse(R"({"id":)" + std::to_string(id) +
                       R"(,"path":"https://files.example/adverts/)" + std::to_string(id) +
                       R"(.mp3","name":"Spring sale","description":"Ten per cent off",)"
                       R"("date_start":"2024-05-01T08:00:00","date_end":"2024-05-31T20:00:00Z",)"
                       R"("delta":3,"created_at":"2024-04-01T10:00:00.000Z",)"
                       R"("updated_at":"2024-04-02T11:30:00.000Z"})");
}

// Builds a complete announcement around the given adverts. Passing {} means an empty vector, not
// the default argument, so it yields an announcement with no adverts. The updated_at text has a
// space where the other date-times have a T, which must read as well.
Json announcementJson(std::vector<Json> adverts = {advertJson()}) {
    Json json = Json::parse(
        R"({"id":42,"name":"Morning","rrule":"FREQ=DAILY;BYHOUR=9;BYMINUTE=0",)"
        R"("exdate":["2024-05-01","2024-05-02T00:00:00Z"],"type":"other","priority":true,)"
        R"("created_at":"2024-04-01T10:00:00Z","updated_at":"2024-04-02 11:30:00"})");
    // The pair with a string first makes this an object with one data member, not an array. An
    // empty vector still becomes [], which is readable, unlike a null or absent data member.
    json["adverts"] = Json{{"data", Json(adverts)}};
    return json;
}

// One row of the advert table: a label for failure output, an edit made to a fresh advertJson(),
// and a check of the result.
struct AdvertCase {
    const char* name;
    std::function<void(Json&)> change;
    // None: the record must not read.
    std::function<void(const AdvertDto&)> check;
};

// Turns a refused record into an empty optional. Just JsonReadError is caught, so a case that
// fails with another exception type escapes and fails the test; the table thus also fixes which
// type callers may rely on.
std::optional<AdvertDto> readAdvert(const Json& json) {
    try {
        return AdvertDto::fromJson(json);
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

// Runs every row against its own copy of the complete advert. Description, both dates and delta
// may be missing or null, but a value of the wrong type is still refused; the other members are
// required.
TEST(AdvertDtoTest, MembersDefaultsAndUnreadableRecords) {
    // Numbers are cut towards zero: a delta of -2.9 gives -2, not -3, and an id of 12.99 gives 12.
    // An id that does not fit in a signed 64-bit integer, such as 1e30 against a limit of about
    // 9.2e18, is refused and not wrapped or clamped. Numeric text such as "7" is not converted.
    const std::vector<AdvertCase> cases = {
        {"complete", [](Json&) {},
         [](const AdvertDto& a) {
             EXPECT_EQ(a.id, 7);
             EXPECT_EQ(a.path, "https://files.example/adverts/7.mp3");
             EXPECT_EQ(a.name, "Spring sale");
             EXPECT_EQ(a.description, "Ten per cent off");
             EXPECT_EQ(a.dateStart, DateTime::local(2024, 5, 1, 8));
             EXPECT_EQ(a.dateEnd, DateTime::utc(2024, 5, 31, 20));
             EXPECT_EQ(a.delta, 3);
             EXPECT_EQ(a.createdAt, DateTime::utc(2024, 4, 1, 10));
             EXPECT_EQ(a.updatedAt, DateTime::utc(2024, 4, 2, 11, 30));
         }},
        {"description null", [](Json& j) { j["description"] = nullptr; },
         [](const AdvertDto& a) { EXPECT_EQ(a.description, ""); }},
        {"description absent", [](Json& j) { j.erase("description"); },
         [](const AdvertDto& a) { EXPECT_EQ(a.description, ""); }},
        {"dates absent",
         [](Json& j) {
             j.erase("date_start");
             j.erase("date_end");
         },
         [](const AdvertDto& a) {
             // An absent date leaves the optional empty; it does not become some default date.
             EXPECT_FALSE(a.dateStart);
             EXPECT_FALSE(a.dateEnd);
         }},
        {"dates null",
         [](Json& j) {
             j["date_start"] = nullptr;
             j["date_end"] = nullptr;
         },
         [](const AdvertDto& a) {
             EXPECT_FALSE(a.dateStart);
             EXPECT_FALSE(a.dateEnd);
         }},
        {"delta null", [](Json& j) { j["delta"] = nullptr; },
         [](const AdvertDto& a) { EXPECT_FALSE(a.delta); }},
        {"delta real", [](Json& j) { j["delta"] = -2.9; },
         [](const AdvertDto& a) { EXPECT_EQ(a.delta, -2); }},
        {"id real", [](Json& j) { j["id"] = 12.0; },
         [](const AdvertDto& a) { EXPECT_EQ(a.id, 12); }},
        {"id real with fraction", [](Json& j) { j["id"] = 12.99; },
         [](const AdvertDto& a) { EXPECT_EQ(a.id, 12); }},
        {"id negative", [](Json& j) { j["id"] = -5; },
         [](const AdvertDto& a) { EXPECT_EQ(a.id, -5); }},
        {"id largest", [](Json& j) { j["id"] = std::numeric_limits<std::int64_t>::max(); },
         [](const AdvertDto& a) { EXPECT_EQ(a.id, std::numeric_limits<std::int64_t>::max()); }},
        {"id beyond 64 bits", [](Json& j) { j["id"] = std::numeric_limits<std::uint64_t>::max(); },
         nullptr},
        {"id huge real", [](Json& j) { j["id"] = 1e30; }, nullptr},
        {"id text", [](Json& j) { j["id"] = "7"; }, nullptr},
        {"id null", [](Json& j) { j["id"] = nullptr; }, nullptr},
        {"id absent", [](Json& j) { j.erase("id"); }, nullptr},
        {"path absent", [](Json& j) { j.erase("path"); }, nullptr},
        {"path number", [](Json& j) { j["path"] = 1; }, nullptr},
        {"name null", [](Json& j) { j["name"] = nullptr; }, nullptr},
        {"description number", [](Json& j) { j["description"] = 5; }, nullptr},
        {"date_start not a date", [](Json& j) { j["date_start"] = "soon"; }, nullptr},
        {"date_end number", [](Json& j) { j["date_end"] = 20240501; }, nullptr},
        {"delta text", [](Json& j) { j["delta"] = "3"; }, nullptr},
        {"created_at absent", [](Json& j) { j.erase("created_at"); }, nullptr},
        {"updated_at null", [](Json& j) { j["updated_at"] = nullptr; }, nullptr},
        {"updated_at empty", [](Json& j) { j["updated_at"] = ""; }, nullptr},
        {"not an object",
         [](Json& j) {
             // Replaces the whole record, so the reader meets an array where it looks for named
             // members.
             j = Json::array({1, 2});
         },
         nullptr},
    };
    for (const AdvertCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so an erased or changed member does not carry over into the
        // next one.
        Json json = advertJson();
        c.change(json);
        const auto read = readAdvert(json);
        // A row whose check is nullptr holds an empty std::function, which tests as false and
        // selects the refusal branch.
        if (c.check) {
            // Stops before an empty optional is dereferenced. ASSERT leaves the whole test here,
            // so the rows after a failing one are not run.
            ASSERT_TRUE(read);
            c.check(*read);
        } else {
            EXPECT_FALSE(read);
        }
    }
}

// The same row layout as AdvertCase, but the check sees the finished model, after toModel().
struct AnnouncementCase {
    const char* name;
    std::function<void(Json&)> change;
    std::function<void(const Announcement&)> check;  // none: must not read
};

// Runs the announcement rows. Unlike an advert, an announcement has no optional members in this
// table: a missing or null one makes the whole record unreadable.
TEST(AnnouncementDtoTest, MembersDefaultsAndUnreadableRecords) {
    // Meaning is not judged while reading: an unknown or empty type and a rule that does not parse
    // are kept as they came. Types are judged strictly: priority must be a JSON boolean, so 1 and
    // "true" are both refused, whereas id accepts a real number such as 12.0.
    const std::vector<AnnouncementCase> cases = {
        {"complete", [](Json&) {},
         [](const Announcement& a) {
             EXPECT_EQ(a.id, 42);
             EXPECT_EQ(a.name, "Morning");
             EXPECT_EQ(a.rrule, "FREQ=DAILY;BYHOUR=9;BYMINUTE=0");
             // Guards the two index accesses below. Inside a lambda ASSERT returns from the lambda
             // alone, so the loop over the rows goes on.
             ASSERT_EQ(a.exdate.size(), 2u);
             EXPECT_EQ(a.exdate[0], DateTime::local(2024, 5, 1)) << "no designator: local";
             EXPECT_EQ(a.exdate[1], DateTime::utc(2024, 5, 2)) << "Z: UTC";
             EXPECT_EQ(a.type, "other");
             EXPECT_TRUE(a.priority);
             EXPECT_EQ(a.createdAt, DateTime::utc(2024, 4, 1, 10));
             // The text has neither Z nor an offset, so it reads as local time even though
             // created_at in the same record is UTC.
             EXPECT_EQ(a.updatedAt, DateTime::local(2024, 4, 2, 11, 30));
             ASSERT_EQ(a.adverts.size(), 1u);
             EXPECT_EQ(a.adverts[0].id, 7);
             EXPECT_EQ(a.adverts[0].name, "Spring sale");
         }},
        {"id real", [](Json& j) { j["id"] = 12.0; },
         [](const Announcement& a) { EXPECT_EQ(a.id, 12); }},
        {"id negative", [](Json& j) { j["id"] = -1; },
         [](const Announcement& a) { EXPECT_EQ(a.id, -1); }},
        {"exdate empty", [](Json& j) { j["exdate"] = Json::array(); },
         [](const Announcement& a) { EXPECT_TRUE(a.exdate.empty()); }},
        {"unknown type kept", [](Json& j) { j["type"] = "jingle"; },
         [](const Announcement& a) { EXPECT_EQ(a.type, "jingle"); }},
        {"empty type kept", [](Json& j) { j["type"] = ""; },
         [](const Announcement& a) { EXPECT_EQ(a.type, ""); }},
        {"rule text that does not parse is kept", [](Json& j) { j["rrule"] = "EVERY SO OFTEN"; },
         [](const Announcement& a) { EXPECT_EQ(a.rrule, "EVERY SO OFTEN"); }},
        {"no adverts", [](Json& j) { j["adverts"]["data"] = Json::array(); },
         [](const Announcement& a) { EXPECT_TRUE(a.adverts.empty()); }},
        {"id huge", [](Json& j) { j["id"] = -1e300; }, nullptr},
        {"id absent", [](Json& j) { j.erase("id"); }, nullptr},
        {"name absent", [](Json& j) { j.erase("name"); }, nullptr},
        {"rrule null", [](Json& j) { j["rrule"] = nullptr; }, nullptr},
        {"exdate absent", [](Json& j) { j.erase("exdate"); }, nullptr},
        {"exdate null", [](Json& j) { j["exdate"] = nullptr; }, nullptr},
        {"exdate text", [](Json& j) { j["exdate"] = "2024-05-01"; }, nullptr},
        {"exdate entry null", [](Json& j) { j["exdate"] = Json::array({nullptr}); }, nullptr},
        {"exdate entry not a date", [](Json& j) { j["exdate"] = Json::array({"May"}); }, nullptr},
        {"type number", [](Json& j) { j["type"] = 1; }, nullptr},
        {"type absent", [](Json& j) { j.erase("type"); }, nullptr},
        {"priority text", [](Json& j) { j["priority"] = "true"; }, nullptr},
        {"priority null", [](Json& j) { j["priority"] = nullptr; }, nullptr},
        {"priority number", [](Json& j) { j["priority"] = 1; }, nullptr},
        {"created_at absent", [](Json& j) { j.erase("created_at"); }, nullptr},
        {"updated_at not a date", [](Json& j) { j["updated_at"] = "2024-13"; }, nullptr},
        {"adverts absent", [](Json& j) { j.erase("adverts"); }, nullptr},
        {"adverts a plain array", [](Json& j) { j["adverts"] = Json::array(); }, nullptr},
        {"adverts without data", [](Json& j) { j["adverts"] = Json::object(); }, nullptr},
        {"adverts data null", [](Json& j) { j["adverts"]["data"] = nullptr; }, nullptr},
        {"one advert that does not read",
         [](Json& j) {
             // Adds an advert with nothing but an id beside the readable one. A single bad advert
             // makes the whole announcement unreadable; it is not skipped.
             j["adverts"]["data"].push_back(Json{{"id", 8}});
         },
         nullptr},
    };
    for (const AnnouncementCase& c : cases) {
        SCOPED_TRACE(c.name);
        Json json = announcementJson();
        c.change(json);
        std::optional<Announcement> read;
        // Reading and conversion share the try block, and a JsonReadError from either leaves the
        // optional empty. The empty handler is enough because the branch below tests for that.
        try {
            read = AnnouncementDto::fromJson(json).toModel();
        } catch (const JsonReadError&) {
        }
        if (c.check) {
            ASSERT_TRUE(read);
            c.check(*read);
        } else {
            EXPECT_FALSE(read);
        }
    }
}

// An empty data array is a valid answer with no announcements, while a missing, null or non-array
// data member is a failure. One unreadable entry, such as null or {}, fails the whole response.
TEST(AnnouncementDtoTest, ResponseNeedsItsDataArray) {
    EXPECT_TRUE(AnnouncementResponseDto::fromJsonText(R"({"data":[]})").data.empty());
    for (const char* text : {R"({})", R"({"data":null})", R"({"data":{}})", R"([])", "null",
                             "not json", "", R"({"data":[null]})", R"({"data":[{}]})"}) {
        SCOPED_TRACE(text);
        // Accepts any exception type, since the list mixes text that is not JSON at all with valid
        // JSON of the wrong shape.
        EXPECT_ANY_THROW(AnnouncementResponseDto::fromJsonText(text));
    }
}

// Writes a response, checks the exact text, then reads it back. The advert is altered first so
// that defaults and fine time digits show up in the output.
TEST(AnnouncementDtoTest, WrittenFormKeepsKeyOrderAndDateKinds) {
    Json advert = advertJson();
    // The 123 microseconds lie below the millisecond, so a writer that stops at three decimals
    // would lose them.
    advert["date_start"] = "2024-05-01T08:00:00.000123";
    advert["date_end"] = nullptr;
    // Two absent members are written differently: description comes back as an empty string, delta
    // as null.
    advert.erase("description");
    advert.erase("delta");
    Json announcement = announcementJson({advert});
    const auto dto = AnnouncementResponseDto::fromJson(Json{{"data", Json::array({announcement})}});

    const Json written = dto.toJson();
    const Json& a = written.at("data").at(0);
    // Collects the keys in iteration order. The expected order is not alphabetical, so a JSON type
    // that sorts its keys would fail the comparison.
    std::vector<std::string> keys;
    for (auto it = a.begin(); it != a.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "rrule", "exdate", "type", "priority",
                                              "created_at", "updated_at", "adverts"}));
    // A date without a time is written out in full at midnight with three decimals. The Z appears
    // just on the entry that had it, which keeps local and UTC apart when the text is read again.
    EXPECT_EQ(a.at("exdate"),
              Json::parse(R"(["2024-05-01T00:00:00.000","2024-05-02T00:00:00.000Z"])"));
    EXPECT_EQ(a.at("updated_at"), "2024-04-02T11:30:00.000");
    // Compares dumped text, not JSON values, so key order, explicit nulls and the number of
    // decimals are all fixed. Six decimals appear where there are microseconds, three elsewhere.
    EXPECT_EQ(a.at("adverts").at("data").at(0).dump(),
              R"({"id":7,"path":"https://files.example/adverts/7.mp3","name":"Spring sale",)"
              R"("description":"","date_start":"2024-05-01T08:00:00.000123","date_end":null,)"
              R"("delta":null,"created_at":"2024-04-01T10:00:00.000Z",)"
              R"("updated_at":"2024-04-02T11:30:00.000Z"})");

    // Read back: the same records, date-times with their instant and kind.
    const auto again = AnnouncementResponseDto::fromJsonText(dto.toJsonText());
    EXPECT_EQ(again.toJson(), written);
    ASSERT_EQ(again.toModel(), dto.toModel());
    // Kept in a named variable because the next line takes a reference into it.
    const auto readBack = again.toModel();
    const Advert& back = readBack[0].adverts[0];
    // Adverts compare by id, so the model equality above would pass even with a wrong date; the
    // date is therefore checked directly. The last argument is the microseconds, after zero
    // milliseconds.
    EXPECT_EQ(back.dateStart, DateTime::local(2024, 5, 1, 8, 0, 0, 0, 123));
    EXPECT_FALSE(back.dateEnd);
}

// Shows two different rules: adverts are equal when their ids are, while an announcement differs
// as soon as one of the members changed below does.
TEST(AnnouncementDtoTest, EqualityOfTheRecords) {
    const Announcement base = AnnouncementDto::fromJson(announcementJson()).toModel();

    Advert renamed = base.adverts[0];
    renamed.name = "Other";
    renamed.dateStart.reset();
    EXPECT_EQ(renamed, base.adverts[0]) << "adverts compare by id";
    Advert other = base.adverts[0];
    other.id = 8;
    EXPECT_NE(other, base.adverts[0]);

    // Each entry changes one thing from the base. Type is compared with regard to case, so "Other"
    // differs from "other". The createdAt value starts as UTC, so toLocal() alters its kind but
    // not its instant, and that must be enough to make the records unequal.
    const std::vector<std::function<void(Announcement&)>> changes = {
        [](Announcement& a) { a.id = 43; },
        [](Announcement& a) { a.name = "Evening"; },
        [](Announcement& a) { a.rrule = "FREQ=HOURLY"; },
        [](Announcement& a) { a.exdate[0] = a.exdate[0].toUtc(); },  // same instant, other kind
        [](Announcement& a) { a.type = "Other"; },
        [](Announcement& a) { a.priority = false; },
        [](Announcement& a) { a.createdAt = a.createdAt.toLocal(); },
        [](Announcement& a) { a.updatedAt = DateTime::local(2024, 4, 2, 11, 31); },
        [](Announcement& a) { a.adverts[0].id = 8; },
    };
    // Two separate readings of the same JSON must be equal; otherwise the inequalities below would
    // prove nothing.
    EXPECT_EQ(AnnouncementDto::fromJson(announcementJson()).toModel(), base);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        // A fresh copy per change, so an inequality is caused by that change alone.
        Announcement changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base);
    }
}

// Fixes the exact text. Delta and the created and updated times are not part of it, and dates are
// shown with a space between day and time, unlike the T of the JSON form.
TEST(AdvertTest, TextForm) {
    Advert advert = AdvertDto::fromJson(advertJson()).toModel();
    EXPECT_EQ(advert.toString(),
              "Advert{id: 7, path: https://files.example/adverts/7.mp3, name: Spring sale, "
              "description: Ten per cent off, dateStart: 2024-05-01 08:00:00.000, dateEnd: "
              "2024-05-31 20:00:00.000Z}");
    advert.dateStart.reset();
    advert.dateEnd.reset();
    // The closing brace is part of the search, so dateEnd must also be the last entry.
    EXPECT_NE(advert.toString().find("dateStart: null, dateEnd: null}"), std::string::npos);
}

// URLs come out in announcement order, then advert order. Advert 2 belongs to the first and third
// announcements and is listed twice; the middle announcement has no adverts and adds nothing.
TEST(AnnouncementUtilsTest, AllAdvertUrlsInOrderWithDuplicates) {
    const auto announcements =
        AnnouncementResponseDto::fromJson(
            Json{{"data", Json::array({announcementJson({advertJson(1), advertJson(2)}),
                                       announcementJson({}),
                                       announcementJson({advertJson(2), advertJson(3)})})}})
            .toModel();
    EXPECT_EQ(allAdvertUrls(announcements),
              (std::vector<std::string>{
                  "https://files.example/adverts/1.mp3", "https://files.example/adverts/2.mp3",
                  "https://files.example/adverts/2.mp3", "https://files.example/adverts/3.mp3"}));
    EXPECT_TRUE(allAdvertUrls({}).empty());
}

}  // namespace
}  // namespace melvora
