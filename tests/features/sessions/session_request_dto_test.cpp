/*
 * Checks the entity that holds a running session and the two DTOs that carry data to and from
 * JSON, with no server, bucket or clock involved. A Session becomes a SessionRequestDto through
 * fromModel() and then text, and comes back through toModel(); SessionResponseDto reads a server's
 * answer and hands on two flags. The test of refused records changes one member of a valid record
 * at a time, so each refusal there has a single cause.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/sessions/data/dtos/session_request_dto.hpp"
#include "features/sessions/domain/entities/session.hpp"
#include "melvora_core/extensions/json_reading.hpp"

namespace melvora {
namespace {

// Gives the keys in the object's own order. Json keeps the order of insertion: local_time comes
// before creation_time in the transfer form, which an object sorted by key would turn round.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

Session sampleSession() {
    // The fractions are there to be cut: 08:03:01.999 less 08:00:00.250 is 181.749 s, given here
    // as 181 whole seconds.
    Session session(
        DateTime::utc(2026, 1, 5, 8, 0, 0, 250), DateTime::utc(2026, 1, 5, 8, 3, 1, 999), "windows",
        "Debian GNU/Linux 12 (bookworm)", "2.3.4", "0f8fad5b-d9cb-469f-a165-70867728950e", 181);
    session.addSessionData(0, 40);
    session.addSessionData(181, 55);
    return session;
}

// A stored value with every member; tests change one at a time.
Json storedSession() {
    return Json::parse(R"({
        "local_time": "2026-01-05T08:03:01Z", "creation_time": "2026-01-05T08:00:00Z",
        "elapsed_seconds": 181, "os_platform": "windows", "os_version": "Windows 10",
        "app_version": "2.3.4", "local_uuid": "u-1",
        "data": [{"elapsed_seconds": 0, "state": "playing", "volume": 40, "audio_device": true}],
        "confirmed": true})");
}

// copyWith() changes the elapsed seconds and the local time but hands on the same sample list, so
// samples added, removed or cleared through one session show in the other. A second holds one
// sample: 60 replaces 55 at second 181 and the size stays 2.
TEST(SessionTest, SamplesOfOneSecondKeepTheLaterOneAndCopiesShareTheList) {
    Session session = sampleSession();
    session.addSessionData(181, 60);
    ASSERT_EQ(session.data().size(), 2u);
    EXPECT_EQ(session.data()[1], (SessionData{181, SessionDataState::playing, 60}));

    const Session copy = session.copyWith(360, DateTime::utc(2026, 1, 5, 8, 6));
    EXPECT_EQ(copy.elapsedSeconds(), 360);
    EXPECT_EQ(copy.localTime(), DateTime::utc(2026, 1, 5, 8, 6));
    EXPECT_EQ(copy.creationTime(), session.creationTime());
    session.addSessionData(360, 10);
    EXPECT_EQ(copy.data().size(), 3u) << "a sample recorded on the original reaches the copy";

    // A report removes what it carried, not what came in while it was on its way.
    const std::vector<SessionData> reported = {copy.data()[0], copy.data()[1]};
    session.addSessionData(400, 12);
    session.removeReported(reported);
    EXPECT_EQ(copy.data(), (std::vector<SessionData>{{360, SessionDataState::playing, 10},
                                                     {400, SessionDataState::playing, 12}}));
    session.clearSessionData();
    EXPECT_TRUE(copy.data().empty());
}

TEST(SessionTest, ElapsedSecondsAreWholeAndNeverNegative) {
    const Session session = sampleSession();
    const DateTime created = session.creationTime();
    EXPECT_EQ(session.getElapsedSeconds(created), 0);
    EXPECT_EQ(session.getElapsedSeconds(created + std::chrono::milliseconds(179'999)), 179);
    EXPECT_EQ(session.getElapsedSeconds(created + std::chrono::seconds(180)), 180);
    // The sign is dropped and the fraction cut: -2500 ms gives 2, where rounding the signed value
    // down would give -3.
    EXPECT_EQ(session.getElapsedSeconds(created - std::chrono::milliseconds(2'500)), 2)
        << "a clock set back counts the distance";
}

TEST(SessionTest, LogFormListsTheSessionAndItsSamples) {
    EXPECT_EQ(sampleSession().toStringRepresentation(),
              "Session: \n  localUuid: 0f8fad5b-d9cb-469f-a165-70867728950e"
              "\n  creationTime: 2026-01-05 08:00:00.250Z"
              "\n  localTime: 2026-01-05 08:03:01.999Z"
              "\n  osPlatform: windows\n  osVersion: Debian GNU/Linux 12 (bookworm)"
              "\n  appVersion: 2.3.4\n  elapsedSeconds: 181\n  data: "
              "    SessionData: \n      state: SessionDataState.playing\n      volume: 40"
              "\n      elapsedSeconds: 0"
              "    SessionData: \n      state: SessionDataState.playing\n      volume: 55"
              "\n      elapsedSeconds: 181");
}

TEST(SessionRequestDtoTest, TransferFormHasTheKeysInOrderAndSecondsWithoutFraction) {
    const Json json = SessionRequestDto::fromModel(sampleSession(), false).toJson();
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{
                                "local_time", "creation_time", "elapsed_seconds", "os_platform",
                                "os_version", "app_version", "local_uuid", "data", "confirmed"}));
    // Seconds are cut, not rounded: 01.999 becomes 01Z. The os_version piece needs the x
    // delimiter, because a closing bracket followed by a quote occurs inside it and would end a
    // plain raw string.
    EXPECT_EQ(json.dump(),
              R"({"local_time":"2026-01-05T08:03:01Z","creation_time":"2026-01-05T08:00:00Z",)"
              R"("elapsed_seconds":181,"os_platform":"windows",)"
              R"x("os_version":"Debian GNU/Linux 12 (bookworm)","app_version":"2.3.4",)x"
              R"("local_uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","data":[)"
              R"({"elapsed_seconds":0,"state":"playing","volume":40,"audio_device":true},)"
              R"({"elapsed_seconds":181,"state":"playing","volume":55,"audio_device":true}],)"
              R"("confirmed":false})");
}

// The year 999 must be padded to four digits, and a local time must be turned back to UTC before
// it is written, or one instant would give two texts.
TEST(SessionRequestDtoTest, TimesAreWrittenInUtcWhateverTheirKind) {
    const DateTime instant = DateTime::utc(999, 3, 4, 5, 6, 7);
    EXPECT_EQ(sessionTimeText(instant), "0999-03-04T05:06:07Z");
    EXPECT_EQ(sessionTimeText(instant.toLocal()), "0999-03-04T05:06:07Z");
    EXPECT_EQ(sessionTimeText(DateTime::utc(2026, 12, 31, 23, 59, 59, 999, 999)),
              "2026-12-31T23:59:59Z");
}

// Texts are compared rather than whole models, because the fractions are lost in writing:
// 08:00:00.250 reads back as 08:00:00. The samples and the elapsed seconds survive the trip
// unchanged.
TEST(SessionRequestDtoTest, StoredFormReadsBackToTheSameText) {
    const SessionRequestDto dto = SessionRequestDto::fromModel(sampleSession(), true);
    const std::string text = dto.toJsonText();
    const SessionRequestDto read = SessionRequestDto::fromJsonText(text);
    EXPECT_EQ(read.toJsonText(), text);
    EXPECT_TRUE(read.confirmed);
    EXPECT_EQ(read.samples(), sampleSession().data());
    const Session model = read.toModel();
    EXPECT_EQ(model.localUuid(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(model.elapsedSeconds(), 181);
    EXPECT_EQ(model.data(), sampleSession().data());
}

// Numbers are cut toward zero, so 181.9 gives 181, 40.7 gives 40 and -0.5 gives 0 rather than -1.
// A missing or null audio_device reads as true; the next test shows members that have no such
// default.
TEST(SessionRequestDtoTest, ReadingTruncatesNumbersAndDefaultsOnlyTheAudioDevice) {
    Json json = storedSession();
    json["elapsed_seconds"] = 181.9;
    json["data"][0]["volume"] = 40.7;
    json["data"][0]["elapsed_seconds"] = -0.5;
    json["data"][0].erase("audio_device");
    json["data"].push_back(Json::parse(
        R"({"elapsed_seconds": 3, "state": "playing", "volume": 1, "audio_device": null})"));
    const SessionRequestDto dto = SessionRequestDto::fromJson(json);
    EXPECT_EQ(dto.elapsedSeconds, 181);
    ASSERT_EQ(dto.data.size(), 2u);
    EXPECT_EQ(dto.data[0].volume, 40);
    EXPECT_EQ(dto.data[0].elapsedSeconds, 0);
    EXPECT_TRUE(dto.data[0].audioDevice);
    EXPECT_TRUE(dto.data[1].audioDevice);
}

// A record that is valid JSON but does not fit must give JsonReadError. The texts at the end may
// fail in the parser or in the reader, so for them any exception will do.
TEST(SessionRequestDtoTest, RecordsThatDoNotFitAreRefused) {
    struct Case {
        const char* name;
        const char* pointer;        // member to change, as a JSON pointer
        std::optional<Json> value;  // none: remove it
    };
    // 4294967296 is 2 to the 32nd; narrowed to a 32-bit int it would become 0, which looks like a
    // valid volume, so it has to be refused before the conversion.
    const Case cases[] = {
        {"local time missing", "/local_time", std::nullopt},
        {"local time not a date", "/local_time", Json("yesterday")},
        {"creation time a number", "/creation_time", Json(1767600000)},
        {"elapsed seconds a text", "/elapsed_seconds", Json("181")},
        {"elapsed seconds null", "/elapsed_seconds", Json(nullptr)},
        {"platform missing", "/os_platform", std::nullopt},
        {"version a number", "/os_version", Json(10)},
        {"app version null", "/app_version", Json(nullptr)},
        {"uuid missing", "/local_uuid", std::nullopt},
        {"data an object", "/data", Json::object()},
        {"data missing", "/data", std::nullopt},
        {"sample not an object", "/data/0", Json(3)},
        {"sample state unknown", "/data/0/state", Json("paused")},
        {"sample volume a text", "/data/0/volume", Json("40")},
        {"sample volume beyond int", "/data/0/volume", Json(4294967296LL)},
        {"sample seconds missing", "/data/0/elapsed_seconds", std::nullopt},
        {"audio device a text", "/data/0/audio_device", Json("yes")},
        {"confirmed missing", "/confirmed", std::nullopt},
        {"confirmed a number", "/confirmed", Json(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json json = storedSession();
        const Json::json_pointer pointer(c.pointer);
        if (c.value) {
            json[pointer] = *c.value;
        } else {
            // Removing needs the enclosing object and the key: for /data/0/elapsed_seconds these
            // are /data/0 and elapsed_seconds, and for /local_time the enclosing object is the
            // whole record.
            json[pointer.parent_pointer()].erase(pointer.back());
        }
        EXPECT_THROW(SessionRequestDto::fromJson(json), JsonReadError);
    }
    for (const char* text : {"", "[]", "null", "\"text\"", "{\"local_time\":", "{} {}"}) {
        SCOPED_TRACE(text);
        EXPECT_ANY_THROW(SessionRequestDto::fromJsonText(text));
    }
}

// Only update_radios and update_app_version reach the model; the other members are read but stay
// in the DTO. Null counts as unset for reset_app, and members beside data are passed over.
TEST(SessionResponseDtoTest, AnswerGivesTheTwoFlagsAndReadsTheRest) {
    const auto dto = SessionResponseDto::fromJsonText(
        R"({"data":{"uuid":"s-9","server_time":"2026-01-05T08:00:01.5Z","update_radios":true,)"
        R"("update_app_version":false,"send_logs":true,"reset_app":null,"set_volume":0.5},)"
        R"("extra":[1,2]})");
    EXPECT_EQ(dto.uuid, "s-9");
    EXPECT_EQ(dto.serverTime, DateTime::utc(2026, 1, 5, 8, 0, 1, 500));
    EXPECT_TRUE(dto.sendLogs);
    EXPECT_FALSE(dto.resetApp);
    EXPECT_EQ(dto.setVolume, 0.5);
    EXPECT_EQ(dto.toModel(), (SessionResponse{true, false}));

    // Without the optional members both flags are false and the volume is nullopt; a date without
    // a time of day is enough for server_time.
    const auto minimal =
        SessionResponseDto::fromJsonText(R"({"data":{"uuid":"","server_time":"2026-01-05"}})");
    EXPECT_EQ(minimal.toModel(), (SessionResponse{false, false}));
    EXPECT_EQ(minimal.setVolume, std::nullopt);
}

// The first answers have no data object to read, and the later ones have one with a member missing
// or of the wrong type. A flag given as text or as a number is refused rather than converted, so
// "true" and 1 do not count as set.
TEST(SessionResponseDtoTest, AnswersThatDoNotFitAreRefused) {
    const char* const answers[] = {
        "",
        "<html>Bad gateway</html>",
        "[]",
        "null",
        R"("data")",
        R"({})",
        R"({"data":null})",
        R"({"data":[]})",
        R"({"data":"ok"})",
        R"({"data":{"server_time":"2026-01-05T08:00:00Z"}})",
        R"({"data":{"uuid":7,"server_time":"2026-01-05T08:00:00Z"}})",
        R"({"data":{"uuid":"s","server_time":null}})",
        R"({"data":{"uuid":"s","server_time":"soon"}})",
        R"({"data":{"uuid":"s","server_time":"2026-01-05T08:00:00Z","update_radios":"true"}})",
        R"({"data":{"uuid":"s","server_time":"2026-01-05T08:00:00Z","update_app_version":1}})",
        R"({"data":{"uuid":"s","server_time":"2026-01-05T08:00:00Z","send_logs":[]}})",
        R"({"data":{"uuid":"s","server_time":"2026-01-05T08:00:00Z","set_volume":"50"}})",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        EXPECT_ANY_THROW(SessionResponseDto::fromJsonText(answer));
    }
}

}  // namespace
}  // namespace melvora
