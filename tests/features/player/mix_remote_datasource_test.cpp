// The content answers of the API: their readers with every default, the four routes over
// HTTPS, and answers that must fail clearly instead of crashing.

#include <gtest/gtest.h>

#include <QUrlQuery>
#include <functional>
#include <optional>

#include "features/player/data/dtos/mix_dto.hpp"
#include "features/player/domain/entities/translations.hpp"
#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "tests/features/player/content_sync_fixture.hpp"

namespace melvora {
namespace {

using testing::ContentSyncTest;
using testing::FakeApiServer;
using testing::FakeZone;

// Wraps one radio entry in an otherwise valid mix, so a refusal can be traced to the entry. In
// nlohmann/json a brace list becomes an object when its items are pairs that start with a string,
// and an array otherwise; {entry} is therefore a list of one.
Json mixAnswer(Json entry) {
    return Json{{"data", {{{"id", 10}, {"title", "Centro"}, {"radios", {{"data", {entry}}}}}}}};
}

// A valid record that already holds two odd values: a null translation and the fractional segment
// id 1002.9. The "as sent" case shows what becomes of them.
Json radioRecord() {
    return Json::parse(R"({"id":101,"title":"Pop","title_translations":{"es":"Pop","en-US":null},
        "description":"Radio pop","description_translations":{"es":"Radio pop"},
        "cover":"https://covers.example/101.png","segment_ids":[1001,1002.9],"removed_count":4})");
}

// The length is sent as an integer although it is read into a floating-point field, so both number
// forms are covered together with the 7.5 case.
Json segmentRecord() {
    return Json::parse(R"({"id":1001,"description":"Mañanas","start_at":"08:00","end_at":"14:00",
        "priority":2,"options":{"days":["MO","TU"]},"song_ids":[5001,5002],"size":123,
        "length":7,"artists":["A","B"],"dirty_analytics":true})");
}

// The fractional length shows that a song's length is cut to whole units, unlike a segment's.
Json songRecord() {
    return Json::parse(R"({"id":5001,"path":"https://music.example/songs/a.mp3","size":4000,
        "length":181.9,"metadata":{"artist":"Ana","title":"Uno","album":"Disco",
        "album_photo_url":"https://covers.example/disco.png"}})");
}

// Goes through text so that the same entry point is used as for a real answer. Errors from the
// JSON library and from the field readers both count as a refusal and give no value; another
// exception type escapes and fails the test. The reason for a refusal is lost here, so a case
// should change one thing at a time.
template <class Dto>
std::optional<Dto> readAnswer(const Json& answer) {
    try {
        return Dto::fromJsonText(answer.dump());
    } catch (const nlohmann::json::exception&) {
    } catch (const JsonReadError&) {
    }
    return std::nullopt;
}

// A change to a valid record, and what must then be read (none: the answer must fail).
template <class Datum>
struct ReaderCase {
    const char* name;
    std::function<void(Json&)> change;
    // A nullptr makes this an empty function, which the loops test before calling. A new case
    // without a check therefore expects a refusal.
    std::function<void(const Datum&)> check;
};

TEST(MixAnswerReaders, MixEntriesTakeTheirDefaultsAndRefuseWrongTypes) {
    // The radio id is the one required field; the rule and the weight fall back to "" and 0 when
    // they are null or absent. A wrong type is refused and does not fall back, and 1e30 is refused
    // because a 64-bit integer ends near 9.2e18.
    const Json valid = Json::parse(R"({"radio_id":101,"rrule":"FREQ=DAILY","mix_percentage":60})");
    const std::vector<ReaderCase<RadioMixDatumDto>> cases{
        {"as sent", [](Json&) {},
         [](const RadioMixDatumDto& e) {
             EXPECT_EQ(e.radioId, 101);
             EXPECT_EQ(e.rrule, "FREQ=DAILY");
             EXPECT_EQ(e.mixPercentage, 60);
         }},
        {"null rule and weight",
         [](Json& e) {
             e["rrule"] = nullptr;
             e["mix_percentage"] = nullptr;
         },
         [](const RadioMixDatumDto& e) {
             EXPECT_EQ(e.rrule, "");
             EXPECT_EQ(e.mixPercentage, 0);
         }},
        {"absent rule and weight",
         [](Json& e) {
             e.erase("rrule");
             e.erase("mix_percentage");
         },
         [](const RadioMixDatumDto& e) { EXPECT_EQ(e.mixPercentage, 0); }},
        {"real weight truncated", [](Json& e) { e["mix_percentage"] = 59.9; },
         [](const RadioMixDatumDto& e) { EXPECT_EQ(e.mixPercentage, 59); }},
        {"radio id as text", [](Json& e) { e["radio_id"] = "101"; }, nullptr},
        {"radio id missing", [](Json& e) { e.erase("radio_id"); }, nullptr},
        {"rule as number", [](Json& e) { e["rrule"] = 3; }, nullptr},
        {"weight as text", [](Json& e) { e["mix_percentage"] = "60"; }, nullptr},
        {"radio id beyond 64 bits", [](Json& e) { e["radio_id"] = 1e30; }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the changes from adding up.
        Json entry = valid;
        c.change(entry);
        const auto answer = readAnswer<MixDto>(mixAnswer(entry));
        if (!c.check) {
            EXPECT_FALSE(answer.has_value());
            continue;
        }
        ASSERT_TRUE(answer.has_value());
        // Stops the test here if the entry was dropped, since the next line indexes it.
        ASSERT_EQ(answer->data.at(0).radios.size(), 1u);
        c.check(answer->data[0].radios[0]);
    }
}

TEST(MixAnswerReaders, MixRecordsAndTheAnswerItselfMustHaveTheirShape) {
    const Json entry = Json::parse(R"({"radio_id":101})");
    // The answers go wrong one level at a time, from the outermost value down to the radios inside
    // a mix. Note that the radios are expected in an object with its own "data" list, so a bare
    // list is refused.
    const std::vector<std::pair<const char*, Json>> unreadable{
        {"not JSON object", Json::array()},
        {"no data", Json::object()},
        {"data null", Json{{"data", nullptr}}},
        {"data an object", Json{{"data", Json::object()}}},
        {"mix not an object", Json{{"data", {1}}}},
        {"mix id text",
         Json{{"data", {{{"id", "10"}, {"title", "x"}, {"radios", {{"data", Json::array()}}}}}}}},
        {"title null",
         Json{{"data", {{{"id", 10}, {"title", nullptr}, {"radios", {{"data", Json::array()}}}}}}}},
        {"radios a list",
         Json{{"data", {{{"id", 10}, {"title", "x"}, {"radios", Json::array()}}}}}},
        {"radios without data",
         Json{{"data", {{{"id", 10}, {"title", "x"}, {"radios", Json::object()}}}}}},
        {"radios missing", Json{{"data", {{{"id", 10}, {"title", "x"}}}}}},
    };
    for (const auto& [name, answer] : unreadable) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(readAnswer<MixDto>(answer).has_value());
    }
    // An empty list is a valid answer, in contrast to a null or absent one. The last line shows
    // that an entry with nothing but its radio id can be read.
    const auto empty = readAnswer<MixDto>(Json{{"data", Json::array()}});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->data.empty());
    EXPECT_TRUE(readAnswer<MixDto>(mixAnswer(entry)).has_value());
}

TEST(MixAnswerReaders, RadioRecordsTakeTheirDefaultsAndRefuseWrongTypes) {
    // The removed count is the field with a default here. Translation maps may be empty but must
    // be objects, and the id list may be empty but must be a list.
    const std::vector<ReaderCase<RadioDatumDto>> cases{
        {"as sent", [](Json&) {},
         [](const RadioDatumDto& r) {
             EXPECT_EQ(r.id, 101);
             // 1002.9 is cut to 1002, not rounded to 1003.
             EXPECT_EQ(r.segmentIds, (std::vector<std::int64_t>{1001, 1002}));
             EXPECT_EQ(r.removedCount, 4);
             // The null text is read as "", and the pairs keep the order in which they were sent;
             // sorted by key, "en-US" would come first.
             EXPECT_EQ(r.titleTranslations, (KeyedTexts{{"es", "Pop"}, {"en-US", ""}}));
             EXPECT_EQ(r.descriptionTranslations, (KeyedTexts{{"es", "Radio pop"}}));
         }},
        {"removed count null", [](Json& r) { r["removed_count"] = nullptr; },
         [](const RadioDatumDto& r) { EXPECT_EQ(r.removedCount, 0); }},
        {"removed count absent", [](Json& r) { r.erase("removed_count"); },
         [](const RadioDatumDto& r) { EXPECT_EQ(r.removedCount, 0); }},
        {"no segments", [](Json& r) { r["segment_ids"] = Json::array(); },
         [](const RadioDatumDto& r) { EXPECT_TRUE(r.segmentIds.empty()); }},
        {"empty translations", [](Json& r) { r["title_translations"] = Json::object(); },
         [](const RadioDatumDto& r) { EXPECT_TRUE(r.titleTranslations.empty()); }},
        {"translations null", [](Json& r) { r["title_translations"] = nullptr; }, nullptr},
        {"translation a number", [](Json& r) { r["description_translations"]["es"] = 1; }, nullptr},
        {"translations a list", [](Json& r) { r["title_translations"] = Json::array(); }, nullptr},
        {"segment id text", [](Json& r) { r["segment_ids"] = {"1001"}; }, nullptr},
        {"segment ids null", [](Json& r) { r["segment_ids"] = nullptr; }, nullptr},
        {"segment ids object", [](Json& r) { r["segment_ids"] = Json::object(); }, nullptr},
        {"cover missing", [](Json& r) { r.erase("cover"); }, nullptr},
        {"cover number", [](Json& r) { r["cover"] = 5; }, nullptr},
        {"title missing", [](Json& r) { r.erase("title"); }, nullptr},
        {"description null", [](Json& r) { r["description"] = nullptr; }, nullptr},
        {"removed count text", [](Json& r) { r["removed_count"] = "4"; }, nullptr},
        {"id boolean", [](Json& r) { r["id"] = true; }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json record = radioRecord();
        c.change(record);
        const auto answer = readAnswer<RadioDto>(Json{{"data", {record}}});
        if (!c.check) {
            EXPECT_FALSE(answer.has_value());
            continue;
        }
        ASSERT_TRUE(answer.has_value());
        c.check(answer->data.at(0));
    }
}

TEST(MixAnswerReaders, SegmentRecordsTakeTheirDefaultsAndRefuseWrongTypes) {
    // Several fields have defaults, with limits worth knowing. Options may be null or absent,
    // which means no days, but an options object must contain its days. Null times become "", null
    // artists an empty list, and a null or absent analytics flag false, while the number 1 is not
    // taken for true.
    const std::vector<ReaderCase<SegmentDatumDto>> cases{
        {"as sent", [](Json&) {},
         [](const SegmentDatumDto& s) {
             EXPECT_EQ(s.days, (std::vector<std::string>{"MO", "TU"}));
             EXPECT_EQ(s.songIds, (std::vector<std::int64_t>{5001, 5002}));
             // The integer 7 is accepted for a floating-point field.
             EXPECT_DOUBLE_EQ(s.length, 7.0);
             EXPECT_EQ(s.priority, 2);
             EXPECT_TRUE(s.dirtyAnalytics);
         }},
        {"no options, null artists",
         [](Json& s) {
             s.erase("options");
             s["artists"] = nullptr;
             s.erase("dirty_analytics");
         },
         [](const SegmentDatumDto& s) {
             EXPECT_TRUE(s.days.empty());
             EXPECT_TRUE(s.artists.empty());
             EXPECT_FALSE(s.dirtyAnalytics);
         }},
        {"options null, times null",
         [](Json& s) {
             s["options"] = nullptr;
             s["start_at"] = nullptr;
             s["end_at"] = nullptr;
             s["dirty_analytics"] = nullptr;
         },
         [](const SegmentDatumDto& s) {
             EXPECT_TRUE(s.days.empty());
             EXPECT_EQ(s.startAt, "");
             EXPECT_EQ(s.endAt, "");
             EXPECT_FALSE(s.dirtyAnalytics);
         }},
        {"real length kept", [](Json& s) { s["length"] = 7.5; },
         [](const SegmentDatumDto& s) { EXPECT_DOUBLE_EQ(s.length, 7.5); }},
        {"no songs: a silence segment", [](Json& s) { s["song_ids"] = Json::array(); },
         [](const SegmentDatumDto& s) { EXPECT_TRUE(s.songIds.empty()); }},
        {"options without days", [](Json& s) { s["options"] = Json::object(); }, nullptr},
        {"options a list", [](Json& s) { s["options"] = {"MO"}; }, nullptr},
        {"day a number", [](Json& s) { s["options"]["days"] = {1}; }, nullptr},
        {"priority missing", [](Json& s) { s.erase("priority"); }, nullptr},
        {"priority text", [](Json& s) { s["priority"] = "2"; }, nullptr},
        {"song ids missing", [](Json& s) { s.erase("song_ids"); }, nullptr},
        {"song id null",
         [](Json& s) {
             // The list starts with a number, so it becomes the array [5001, null] and is refused
             // for its null item, not for its shape.
             s["song_ids"] = {5001, nullptr};
         },
         nullptr},
        {"size missing", [](Json& s) { s.erase("size"); }, nullptr},
        {"length text", [](Json& s) { s["length"] = "7"; }, nullptr},
        {"start time number", [](Json& s) { s["start_at"] = 8; }, nullptr},
        {"artists text", [](Json& s) { s["artists"] = "A"; }, nullptr},
        {"dirty analytics number", [](Json& s) { s["dirty_analytics"] = 1; }, nullptr},
        {"description missing", [](Json& s) { s.erase("description"); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json record = segmentRecord();
        c.change(record);
        const auto answer = readAnswer<SegmentDto>(Json{{"data", {record}}});
        if (!c.check) {
            EXPECT_FALSE(answer.has_value());
            continue;
        }
        ASSERT_TRUE(answer.has_value());
        c.check(answer->data.at(0));
    }
}

TEST(MixAnswerReaders, SongRecordsTakeTheirDefaultsAndRefuseWrongTypes) {
    // The metadata object must be there, but its texts may be null or absent and then read as "".
    // The path, size, length and id of the song itself have no default.
    const std::vector<ReaderCase<SongDatumDto>> cases{
        {"as sent, length truncated", [](Json&) {},
         [](const SongDatumDto& s) {
             // 181.9 is cut to 181.
             EXPECT_EQ(s.length, 181);
             EXPECT_EQ(s.metadata.artist, "Ana");
         }},
        {"metadata all null",
         [](Json& s) {
             // The four texts are nulled together, since each has the same default.
             for (const char* key : {"artist", "title", "album", "album_photo_url"}) {
                 s["metadata"][key] = nullptr;
             }
         },
         [](const SongDatumDto& s) {
             EXPECT_EQ(s.metadata.artist, "");
             EXPECT_EQ(s.metadata.title, "");
             EXPECT_EQ(s.metadata.album, "");
             EXPECT_EQ(s.metadata.albumPhotoUrl, "");
         }},
        {"metadata empty", [](Json& s) { s["metadata"] = Json::object(); },
         [](const SongDatumDto& s) { EXPECT_EQ(s.metadata.title, ""); }},
        {"metadata missing", [](Json& s) { s.erase("metadata"); }, nullptr},
        {"metadata text", [](Json& s) { s["metadata"] = "x"; }, nullptr},
        {"artist number", [](Json& s) { s["metadata"]["artist"] = 1; }, nullptr},
        {"path missing", [](Json& s) { s.erase("path"); }, nullptr},
        {"path null", [](Json& s) { s["path"] = nullptr; }, nullptr},
        {"size text", [](Json& s) { s["size"] = "4000"; }, nullptr},
        {"length missing", [](Json& s) { s.erase("length"); }, nullptr},
        {"id text", [](Json& s) { s["id"] = "5001"; }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json record = songRecord();
        c.change(record);
        const auto answer = readAnswer<SongDto>(Json{{"data", {record}}});
        if (!c.check) {
            EXPECT_FALSE(answer.has_value());
            continue;
        }
        ASSERT_TRUE(answer.has_value());
        c.check(answer->data.at(0));
    }
}

// Checks the limit on both sides for a list inside a record, then one past it for the list of
// records itself.
TEST(MixAnswerReaders, ListsBeyondTheLimitAreRefused) {
    Json ids = Json::array();
    // The <= makes one item more than the limit.
    for (std::size_t i = 0; i <= maxContentListLength; ++i) {
        ids.push_back(i);
    }
    Json segment = segmentRecord();
    segment["song_ids"] = ids;
    EXPECT_FALSE(readAnswer<SegmentDto>(Json{{"data", {segment}}}).has_value());
    // With the last id removed the list has exactly the permitted length. That this is accepted
    // shows that the refusal above came from the length and not from the ids.
    ids.erase(ids.size() - 1);
    segment["song_ids"] = ids;
    EXPECT_TRUE(readAnswer<SegmentDto>(Json{{"data", {segment}}}).has_value());

    Json radio = radioRecord();
    Json radios = Json::array();
    // The same record is repeated, and it is the valid one from above, so the number of records is
    // what is being tried.
    for (std::size_t i = 0; i <= maxContentListLength; ++i) {
        radios.push_back(radio);
    }
    EXPECT_FALSE(readAnswer<RadioDto>(Json{{"data", radios}}).has_value());
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class MixRemoteDatasourceTest : public ContentSyncTest {};

// This and the next three wrappers drop the result, so that four calls with different return types
// fit one function type in the tables below. The pointer is taken by value because a coroutine
// keeps its parameters in its frame: the datasource then lives as long as the suspended call,
// which a reference would not ensure.
QCoro::Task<> callGetMixes(std::shared_ptr<MixRemoteDatasource> remote) {
    co_await remote->getMixes();
}
QCoro::Task<> callGetRadios(std::shared_ptr<MixRemoteDatasource> remote) {
    co_await remote->getRadios();
}
QCoro::Task<> callGetSegments(std::shared_ptr<MixRemoteDatasource> remote) {
    // The 7 must agree with the path "/players/radios/7/segments" scripted in the tables.
    co_await remote->getSegments(7);
}
QCoro::Task<> callGetSongs(std::shared_ptr<MixRemoteDatasource> remote) {
    // Round brackets make two ids of value 1. The list must not be empty, because no ids means no
    // request and so no answer that could fail.
    std::vector<std::int64_t> ids(2, 1);
    co_await remote->getSongs(std::move(ids));
}

TEST_F(MixRemoteDatasourceTest, RoutesAndHeadersOfTheFourAnswers) {
    const FakeZone zone = FakeZone::standard();
    zone.install(*server);

    const MixDto mixes = run(remote->getMixes());
    // The expected numbers and ids here belong to the standard zone, so they change with it.
    EXPECT_EQ(mixes.data.size(), 3u);
    const RadioDto radios = run(remote->getRadios());
    EXPECT_EQ(radios.data.size(), 6u);
    const SegmentDto segments = run(remote->getSegments(102));
    ASSERT_EQ(segments.data.size(), 3u);
    EXPECT_EQ(segments.data[0].id, 1005);

    // A single call must cause a single request, so the number is checked before the header of the
    // first one is read.
    const auto mixRequests = server->requestsTo("GET", "/players/mixes");
    ASSERT_EQ(mixRequests.size(), 1u);
    EXPECT_EQ(mixRequests[0].header("app-version").value_or(""), "2.3.4");
    EXPECT_EQ(server->requestsTo("GET", "/players/my_radios").size(), 1u);
    EXPECT_EQ(server->requestsTo("GET", "/players/radios/102/segments").size(), 1u);
    // Goes over the whole record of the server, so a route added to this test is checked for its
    // authorization header too.
    for (const auto& request : server->requests()) {
        EXPECT_TRUE(request.header("authorization").has_value()) << request.path.toStdString();
    }
}

TEST_F(MixRemoteDatasourceTest, SongsAreAskedForInChunksOfFifty) {
    const FakeZone zone = FakeZone::standard();
    zone.install(*server);
    // A number of ids and the sizes of the requests it must lead to. 50 still fits one request, 51
    // needs a second for the last id, and 0 sends none.
    struct Case {
        int ids;
        std::vector<int> chunks;
    };
    for (const Case& c :
         std::vector<Case>{{0, {}}, {1, {1}}, {50, {50}}, {51, {50, 1}}, {120, {50, 50, 20}}}) {
        SCOPED_TRACE(c.ids);
        // The server's record grows from case to case, so this case's requests are those from this
        // index on.
        const std::size_t before = server->requestsTo("GET", "/players/songs").size();
        std::vector<std::int64_t> ids;
        for (int i = 0; i < c.ids; ++i) {
            ids.push_back(5001 + i);
        }
        const SongDto songs = run(remote->getSongs(ids));
        ASSERT_EQ(songs.data.size(), ids.size());
        // The chunks must be joined in the order asked for, without gaps or swaps at the joins.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(songs.data[i].id, ids[i]);
        }
        const auto requests = server->requestsTo("GET", "/players/songs");
        ASSERT_EQ(requests.size() - before, c.chunks.size());
        // Runs on across the chunks. For 51 ids the first request must hold 5001 to 5050 and the
        // second 5051.
        std::int64_t next = 5001;
        for (std::size_t k = 0; k < c.chunks.size(); ++k) {
            const QString query = requests[before + k].query;
            ASSERT_TRUE(query.startsWith("ids=")) << query.toStdString();
            // Skips the four characters of "ids=" that were just checked.
            const QStringList pieces = query.mid(4).split(',');
            ASSERT_EQ(pieces.size(), c.chunks[k]);
            for (const QString& piece : pieces) {
                EXPECT_EQ(piece.toLongLong(), next++);
            }
        }
    }
}

TEST_F(MixRemoteDatasourceTest, AnswersThatDoNotReadFailWithTheOperationsMessageAndBody) {
    // Ties a route to the call that uses it and to the message its parsing failure must carry.
    struct Case {
        const char* path;
        std::function<QCoro::Task<>(std::shared_ptr<MixRemoteDatasource>)> call;
        const char* message;
    };
    const std::vector<Case> cases{
        {"/players/mixes", callGetMixes, "It was not possible to parse the mixes response"},
        {"/players/my_radios", callGetRadios, "It was not possible to parse the radios response"},
        {"/players/radios/7/segments", callGetSegments,
         "It was not possible to parse the segments response"},
        {"/players/songs", callGetSongs, "It was not possible to parse the songs response"},
    };
    // The bodies fail at different depths: no JSON, a list instead of an object, a record with a
    // text as id, nothing, and a null list. Each is tried on each of the four routes, which makes
    // 20 combinations.
    for (const char* body :
         {"not json", "[]", R"({"data":[{"id":"x"}]})", "", R"({"data":null})"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.path) + " " + body);
            // The status is 200, so the failure must come from reading the body and not from the
            // request.
            server->rescript("GET", c.path, {200, body});
            try {
                run(c.call(remote));
                // Unlike FAIL, this does not leave the test, so the remaining combinations still
                // run.
                ADD_FAILURE() << "no failure";
            } catch (const ParsingException& e) {
                EXPECT_EQ(e.message(), c.message);
                // The body is kept unchanged in the exception, the empty one included.
                EXPECT_EQ(e.responseBody(), body);
                EXPECT_TRUE(e.error());
            }
        }
    }
}

// A translation map of `count` keys "l0" to "l{count - 1}".
Json translationsOf(std::size_t count) {
    Json map = Json::object();
    // Appends straight to the sequence beneath the ordered object. Ordinary insertion first
    // searches the existing keys one by one, which becomes slow with thousands of them; skipping
    // that search needs keys that are known to differ, as the numbered ones here do.
    auto& members = map.get_ref<Json::object_t&>();
    for (std::size_t i = 0; i < count; ++i) {
        members.Container::emplace_back("l" + std::to_string(i), "t" + std::to_string(i));
    }
    return map;
}

// A depth of 3 gives "[[[]]]", which is valid JSON, so nothing but the nesting can be objected to.
std::string nestedArrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(MixRemoteDatasourceTest, HostileAnswersFailWithTheOperationsMessageAndAReadingError) {
    Json wideRadio = radioRecord();
    // One more than the 10000 members named in the expected error.
    wideRadio["title_translations"] = translationsOf(10001);
    // A readable answer filled up with spaces, which JSON permits after the value. Its size is
    // then the one reason left to refuse it.
    std::string huge = Json{{"data", {segmentRecord()}}}.dump();
    huge.resize(maxJsonAnswerBytes + 1000, ' ');
    struct Case {
        const char* name;
        const char* path;
        std::string body;
        std::function<QCoro::Task<>(std::shared_ptr<MixRemoteDatasource>)> call;
        const char* message;
        const char* error;  // the reading error's text holds this
    };
    // The texts in the last column show which limit must be reported. 1e400 lies beyond the
    // largest double, about 1.8e308; its record also lacks most segment fields, yet the number is
    // what must be named, so it is refused before the missing fields are noticed.
    const std::vector<Case> cases{
        {"a radio of 10,001 translations", "/players/my_radios", Json{{"data", {wideRadio}}}.dump(),
         callGetRadios, "It was not possible to parse the radios response",
         "more than 10000 members"},
        {"a length beyond the doubles", "/players/radios/7/segments",
         R"({"data":[{"id":1,"length":1e400}]})", callGetSegments,
         "It was not possible to parse the segments response", "does not fit"},
        {"songs nested 10,000 deep", "/players/songs", "{\"data\":" + nestedArrays(10000) + "}",
         callGetSongs, "It was not possible to parse the songs response", "deeper than 512"},
        {"an answer beyond 16 MiB", "/players/radios/7/segments", huge, callGetSegments,
         "It was not possible to parse the segments response", "larger than 16777216"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->rescript("GET", c.path, {200, QByteArray::fromStdString(c.body)});
        try {
            run(c.call(remote));
            ADD_FAILURE() << "no failure";
        } catch (const ParsingException& e) {
            EXPECT_EQ(e.message(), c.message);
            try {
                // The cause is held as an exception pointer, whose type can be found out by
                // throwing it again. The inner try keeps it away from the outer handler.
                std::rethrow_exception(e.error());
            } catch (const JsonReadError& error) {
                EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos)
                    << error.what();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "not a JsonReadError: " << error.what();
            }
        }
    }
}

TEST(MixAnswerReaders, ManyTranslationsKeepTheirOrderAndALocaleTheLastText) {
    Json radio = radioRecord();
    // Leaves room for the two keys added below, so the map reaches the limit exactly and must
    // still be accepted.
    Json translations = translationsOf(maxJsonObjectMembers - 2);
    // Not the same locale as the plain "l5" already in the map, which has no second part, so both
    // stay.
    translations["l5-ES"] = "spain";
    translations["l5-ES-x"] = "again";  // the same locale as "l5-ES"
    radio["title_translations"] = translations;
    const auto answer = readAnswer<RadioDto>(Json{{"data", {radio}}});
    ASSERT_TRUE(answer.has_value());
    const auto& read = answer->data.at(0).titleTranslations;
    // The reader compares keys as text and keeps both "l5-ES" and "l5-ES-x". They are merged
    // later, when the keys become locales.
    ASSERT_EQ(read.size(), maxJsonObjectMembers);
    // The order sent is kept; sorted as text, "l10" would come before "l2" and this place would
    // hold another key.
    EXPECT_EQ(read[7].first, "l7");

    const Translations mapped = Translations::fromKeyed(read);
    // One fewer than was read, because two keys name one locale. The merged entry stands last and
    // has the later text.
    ASSERT_EQ(mapped.size(), maxJsonObjectMembers - 1);
    EXPECT_EQ(mapped.entries()[3].first, (Locale{"l3", ""}));
    EXPECT_EQ(mapped.entries().back().first, (Locale{"l5", "ES"}));
    EXPECT_EQ(mapped.get(Locale{"l5", "ES"}), "again");
    const auto keyed = mapped.toKeyed();
    ASSERT_EQ(keyed.size(), maxJsonObjectMembers - 1);
    // A locale without a second part is written with a trailing hyphen, so the "l0" that was read
    // comes back as "l0-".
    EXPECT_EQ(keyed.front(), (std::pair<std::string, std::string>{"l0-", "t0"}));
    EXPECT_EQ(keyed.back(), (std::pair<std::string, std::string>{"l5-ES", "again"}));
}

TEST_F(MixRemoteDatasourceTest, FailingStatusReachesTheCallerAndStopsTheSongChunks) {
    server->rescript("GET", "/players/mixes", {500, "boom"});
    try {
        run(remote->getMixes());
        ADD_FAILURE() << "no failure";
    } catch (const RemoteRequestException& e) {
        // An error status arrives as its own exception type with the code, and not as a parsing
        // failure, although "boom" is no JSON either.
        EXPECT_EQ(e.statusCode(), 500);
    }
    // The second chunk fails: no third request, no partial result.
    server->script("GET", "/players/songs", {200, R"({"data":[]})"});
    // The scripted answers are used in turn: the first chunk gets an empty list, which is accepted
    // although 50 ids were asked for, and the second gets this error.
    server->script("GET", "/players/songs", {404, "gone"});
    // 120 ids would need three requests. They are all the same id, so the test also relies on
    // repeated ids being sent and not merged; a single remaining id would take one request.
    std::vector<std::int64_t> ids(120, 5);
    EXPECT_THROW(run(remote->getSongs(ids)), RemoteRequestException);
    // Two requests show that the chunks go out one after another, and that the third is not sent
    // once the second has failed.
    EXPECT_EQ(server->requestsTo("GET", "/players/songs").size(), 2u);
}

}  // namespace
}  // namespace melvora
