// The event model and its two JSON forms: what the bucket keeps and what the server gets.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "features/events/data/dtos/event_request_dto.hpp"
#include "features/events/domain/entities/event.hpp"
#include "melvora_core/extensions/json_reading.hpp"

namespace melvora {
namespace {

// Returns the text of the thrown exception, or "no error" when the action finishes normally.
// Something thrown that is not a std::exception passes through and fails the calling test.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// The type is worked out from the data before the pointer is moved into the event; inside the
// constructor call the order of evaluation could leave it reading an empty pointer. A kind that
// has no type makes fromEvent throw, so this helper serves only kinds that can be events.
Event eventOf(std::shared_ptr<const EventType> data, std::string session = "5f0c-uuid",
              std::int64_t elapsed = 540, std::int64_t errors = 0) {
    const EventTypeEnum type = event_type_enum::fromEvent(*data);
    return Event(type, std::move(session), elapsed, std::move(data), errors);
}

// The wire type and the stored data are written out by hand rather than derived from the name,
// because they do not follow from it: RadioUpdateRemove is "radio_update_removed" on the wire, and
// EventError is plain "error".
struct KindCase {
    std::string name;
    std::shared_ptr<const EventType> data;
    std::string wireType;
    std::string storedData;  // the "data" object of the storage form
};

// The expected texts fix the order of the keys as well as their values. The byte count
// 9007199254740993 is 2^53 + 1, which a double cannot hold: passing through one would give
// 9007199254740992, so this row shows that 64-bit integers stay integers. The zero counts of
// RadioUpdateStarted must be written, not left out.
std::vector<KindCase> typedKinds() {
    return {
        {"PlaybackSong", std::make_shared<PlaybackSong>(11, true, 7), "playback_song",
         R"({"song_id":11,"is_offline":true,"segment_id":7,"event_type":"PlaybackSongDto"})"},
        {"PlaybackAdvert", std::make_shared<PlaybackAdvert>(3, 4), "playback_advert",
         R"({"advert_id":3,"announcement_id":4,"event_type":"PlaybackAdvertDto"})"},
        {"PlaybackSkipped", std::make_shared<PlaybackSkipped>(12, 95), "playback_skipped",
         R"({"song_id":12,"position":95,"event_type":"PlaybackSkippedDto"})"},
        {"PlaybackRadio", std::make_shared<PlaybackRadio>(5, 6), "playback_radio",
         R"({"radio_id":5,"mix_id":6,"event_type":"PlaybackRadioDto"})"},
        {"RadioDownloadStarted", std::make_shared<RadioDownloadStarted>(5, 40),
         "radio_download_started",
         R"({"radio_id":5,"songs_count":40,"event_type":"RadioDownloadStartedDto"})"},
        {"RadioDownloadFinished", std::make_shared<RadioDownloadFinished>(5, 9007199254740993),
         "radio_download_finished",
         R"({"radio_id":5,"available_bytes":9007199254740993,"event_type":"RadioDownloadFinishedDto"})"},
        {"RadioUpdateStarted", std::make_shared<RadioUpdateStarted>(5, 0, 0),
         "radio_update_started",
         R"({"radio_id":5,"songs_count":0,"removed_count":0,"event_type":"RadioUpdateStartedDto"})"},
        {"RadioUpdateFinished", std::make_shared<RadioUpdateFinished>(5, 31, 0),
         "radio_update_finished",
         R"({"radio_id":5,"songs_count":31,"removed_count":0,"event_type":"RadioUpdateFinishedDto"})"},
        {"RadioUpdateRemove", std::make_shared<RadioUpdateRemove>(5), "radio_update_removed",
         R"({"radio_id":5,"event_type":"RadioUpdateRemoveDto"})"},
        {"AdvertDownloadFinished", std::make_shared<AdvertDownloadFinished>(3, 4),
         "advert_download_finished",
         R"({"advert_id":3,"announcement_id":4,"event_type":"AdvertDownloadFinishedDto"})"},
        {"EventError",
         std::make_shared<EventError>(5, "disk full", "space", 100, 20, true, "song", "E1", "ctx",
                                      12, false),
         "error",
         R"({"radio_id":5,"description":"disk full","error_type":"space","required_bytes":100,)"
         R"("available_bytes":20,"prevents_radio_update":true,"download_type":"song",)"
         R"("error_code":"E1","media_context":"ctx","song_id":12,"critical":false,)"
         R"("event_type":"EventErrorDto"})"},
    };
}

class EventKindFormatTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(EventKindFormatTest, StorageFormIsExactAndReadsBackEqual) {
    const KindCase& c = GetParam();
    // The error count is 2 rather than the default 0, so losing it on the way to storage or back
    // would be noticed.
    const Event event = eventOf(c.data, "5f0c-uuid", 540, 2);
    const Json stored = EventRequestDto::fromModel(event).toJson();
    // Comparing the dumped text instead of the JSON values makes key order part of the check:
    // type, session_id, elapsed_seconds, data, error_count.
    EXPECT_EQ(dumpJson(stored), R"({"type":")" + c.wireType +
                                    R"(","session_id":"5f0c-uuid","elapsed_seconds":540,"data":)" +
                                    c.storedData + R"(,"error_count":2})");
    // Reading back goes through text and a new parse, as it would after a restart, so a number
    // whose form changes in the dump is caught too.
    EXPECT_EQ(EventRequestDto::fromJson(Json::parse(dumpJson(stored))).toModel(), event);
    EXPECT_EQ(event.data().kindName(), c.name);

    // Delivered: no count, no "event_type"; the order of the rest is kept.
    Json delivered = Json::parse(dumpJson(stored));
    // The expected delivery form is made from the stored one by removing two keys. For
    // RadioUpdateRemove the data shrinks to {"radio_id":5}.
    delivered.erase("error_count");
    delivered["data"].erase("event_type");
    EXPECT_EQ(dumpJson(EventRequestDto::fromModel(event).toDeliveryJson()), dumpJson(delivered));
}

// The kind names double as test name suffixes, so a new row needs a unique name made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllTypedKinds, EventKindFormatTest, ::testing::ValuesIn(typedKinds()),
                         [](const auto& info) { return info.param.name; });

TEST(EventFormatTest, ASongPlayIsDeliveredWithItsFourKeysOnly) {
    // The text is spelled out here in full, so this check stands on its own and does not lean on
    // the storage form as the one above does. An is_offline of false is still sent.
    const Event event = eventOf(std::make_shared<PlaybackSong>(11, false, 7));
    EXPECT_EQ(dumpJson(EventRequestDto::fromModel(event).toDeliveryJson()),
              R"({"type":"playback_song","session_id":"5f0c-uuid","elapsed_seconds":540,)"
              R"("data":{"song_id":11,"is_offline":false,"segment_id":7}})");
}

TEST(EventFormatTest, AnEmptySessionIsStoredButNotDelivered) {
    const auto dto =
        EventRequestDto::fromModel(eventOf(std::make_shared<RadioUpdateRemove>(2), ""));
    // The stored form keeps the key with an empty text, because reading back needs session_id to
    // be there; the delivery form drops the key instead of sending an empty value.
    EXPECT_EQ(dto.toJson().at("session_id"), "");
    EXPECT_FALSE(dto.toDeliveryJson().contains("session_id"));
    EXPECT_EQ(EventRequestDto::fromJson(dto.toJson()).sessionId(), "");
}

TEST(EventFormatTest, MissingErrorCodeAndMediaContextAreNullAndReadBackAbsent) {
    const Event event = eventOf(std::make_shared<EventError>(1, "d", "t", 0, 0, false, "advert",
                                                             std::nullopt, std::nullopt, 0, true));
    const Json stored = EventRequestDto::fromModel(event).toJson();
    // Storage writes an explicit null for a missing optional value, so the keys are present in the
    // stored data either way.
    EXPECT_TRUE(stored.at("data").at("error_code").is_null());
    EXPECT_TRUE(stored.at("data").at("media_context").is_null());
    const Event back = EventRequestDto::fromJson(stored).toModel();
    // The reference points into the data held by back, so back must stay alive while it is used. A
    // wrong kind would throw std::bad_cast here and fail the test.
    const auto& error = dynamic_cast<const EventError&>(back.data());
    EXPECT_FALSE(error.errorCode.has_value());
    EXPECT_FALSE(error.mediaContext.has_value());
    EXPECT_EQ(back, event);

    // A missing key must read the same as a null one. This leniency is tested for error_code; a
    // required field such as song_id is refused when it is missing.
    Json absent = stored;
    absent["data"].erase("error_code");
    EXPECT_EQ(EventRequestDto::fromJson(absent).toModel(), event);
}

// Returns a new valid object on each call, so a test can damage its copy without affecting another
// case.
Json storedSong() {
    return Json::parse(
        R"({"type":"playback_song","session_id":"s","elapsed_seconds":12,)"
        R"("data":{"song_id":1,"is_offline":false,"segment_id":2,"event_type":"PlaybackSongDto"},)"
        R"("error_count":3})");
}

TEST(EventFormatTest, FractionalNumbersAreTruncatedTowardZero) {
    Json json = storedSong();
    json["elapsed_seconds"] = 12.9;
    json["error_count"] = 3.7;
    // The negative value tells truncation from rounding down: -4.9 becomes -4, where a floor would
    // give -5. Likewise 12.9 gives 12 and 3.7 gives 3, so nothing is rounded up.
    json["data"]["song_id"] = -4.9;
    const Event event = EventRequestDto::fromJson(json).toModel();
    EXPECT_EQ(event.elapsedSeconds(), 12);
    EXPECT_EQ(event.errorCount(), 3);
    EXPECT_EQ(dynamic_cast<const PlaybackSong&>(event.data()).songId, -4);
}

// Each case makes one change to an otherwise valid object, so the failure can be put down to that
// change. Values are not converted between types: 1 is no boolean and "1" is no number. As
// error_count is required, the delivery form, which lacks it, cannot be read back as a stored
// event.
TEST(EventFormatTest, AStoredObjectThatDoesNotFitCannotBeRead) {
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* message;  // empty: any type error
    };
    // The last two cases name classes that can be written as transfer data but are refused on
    // reading, since those kinds have no event type.
    const std::vector<Case> cases{
        {"no error_count", [](Json& j) { j.erase("error_count"); }, ""},
        {"null elapsed_seconds", [](Json& j) { j["elapsed_seconds"] = nullptr; }, ""},
        {"text session_id", [](Json& j) { j["session_id"] = 5; }, ""},
        {"data not an object", [](Json& j) { j["data"] = "x"; }, ""},
        {"boolean as number", [](Json& j) { j["data"]["is_offline"] = 1; }, ""},
        {"number as text", [](Json& j) { j["data"]["song_id"] = "1"; }, ""},
        {"no song_id", [](Json& j) { j["data"].erase("song_id"); }, ""},
        {"no event_type", [](Json& j) { j["data"].erase("event_type"); }, ""},
        {"unknown type", [](Json& j) { j["type"] = "playback_video"; },
         "Unknown EventTypeEnum from String"},
        {"advert download started",
         [](Json& j) { j["data"]["event_type"] = "AdvertDownloadStartedDto"; },
         "Unknown EventType"},
        {"radio update checked", [](Json& j) { j["data"]["event_type"] = "RadioUpdateCheckedDto"; },
         "Unknown EventType"},
    };
    for (const Case& c : cases) {
        Json json = storedSong();
        c.change(json);
        // Only fromJson is called, without toModel, so a bad object has to be refused while it is
        // being read and not later at conversion.
        const std::string message = messageOf([&] { EventRequestDto::fromJson(json); });
        // With an empty expected message it is enough that something was thrown. The exact text is
        // compared only where the project's own message is expected, not that of the JSON library.
        if (std::string(c.message).empty()) {
            EXPECT_NE(message, "no error") << c.what;
        } else {
            EXPECT_EQ(message, c.message) << c.what;
        }
    }
}

// The event type is accepted in snake case and in camel case, and an unknown name throws instead
// of giving a default. The transfer enum is looked up by class name, which can differ from the
// value's name: radioUpdateRemovedDto belongs to "RadioUpdateRemoveDto", without the "d". Stored
// data carries these class names, so changing one would make existing records unreadable.
TEST(EventFormatTest, TypeNamesInBothCaseForms) {
    EXPECT_EQ(event_type_enum::fromString("radio_update_removed"),
              EventTypeEnum::radioUpdateRemoved);
    EXPECT_EQ(event_type_enum::fromString("radioUpdateRemoved"), EventTypeEnum::radioUpdateRemoved);
    EXPECT_EQ(event_type_enum::fromString("playback_song"), EventTypeEnum::playbackSong);
    EXPECT_EQ(event_type_enum::fromString("error"), EventTypeEnum::error);
    EXPECT_EQ(messageOf([] { event_type_enum::fromString("radio_update_checked"); }),
              "Unknown EventTypeEnum from String");
    EXPECT_EQ(toString(EventTypeEnum::playbackSong), "EventTypeEnum.playbackSong");
    EXPECT_EQ(toString(EventTypeDtoEnum::radioUpdateRemovedDto),
              "EventTypeDtoEnum.radioUpdateRemovedDto");
    EXPECT_EQ(event_type_dto_enum::className(EventTypeDtoEnum::radioUpdateRemovedDto),
              "RadioUpdateRemoveDto");
    EXPECT_EQ(event_type_dto_enum::fromString("EventErrorDto"), EventTypeDtoEnum::errorDto);

    struct Case {
        const char* text;
        const char* snake;
        const char* camel;
    };
    // A word starts at a capital after a small letter, or after a separator. "ABC" therefore stays
    // one word, while "a.b/c\d-e f" splits into six and gives "aBCDEF" in camel case. Separators
    // at either end vanish, so "__x__" is just "x", and an empty text stays empty.
    for (const Case& c :
         std::vector<Case>{{"radioUpdateRemoved", "radio_update_removed", "radioUpdateRemoved"},
                           {"playback_song", "playback_song", "playbackSong"},
                           {"PLAYBACK_SONG", "playback_song", "playbackSong"},
                           {"ABC", "abc", "abc"},
                           {"a.b/c\\d-e f", "a_b_c_d_e_f", "aBCDEF"},
                           {"__x__", "x", "x"},
                           {"", "", ""}}) {
        EXPECT_EQ(toSnakeCase(c.text), c.snake) << c.text;
        EXPECT_EQ(toCamelCase(c.text), c.camel) << c.text;
    }
}

// Not a kind of its own: a subclass matches no type and no transfer class.
class LoudPlaybackSong : public PlaybackSong {
public:
    using PlaybackSong::PlaybackSong;
};

TEST(EventFormatTest, KindsWithoutTypeAndSubclassesCannotBecomeEvents) {
    // These two kinds have data classes but no event type, so the lookup throws before an Event
    // could be built around them.
    EXPECT_EQ(messageOf([] { event_type_enum::fromEvent(AdvertDownloadStarted(1, 2)); }),
              "Unknown EventTypeEnum fromEvent");
    EXPECT_EQ(messageOf([] { event_type_enum::fromEvent(RadioUpdateChecked(1)); }),
              "Unknown EventTypeEnum fromEvent");
    // The lookup goes by exact class. A dynamic_cast would accept the subclass as a PlaybackSong
    // and quietly report it as one.
    EXPECT_EQ(messageOf([] { event_type_enum::fromEvent(LoudPlaybackSong(1, false, 2)); }),
              "Unknown EventTypeEnum fromEvent");
    EXPECT_EQ(messageOf([] { EventTypeDto::fromModel(LoudPlaybackSong(1, false, 2)); }),
              "Unknown model type");
    // The fields are the same on both sides, so only the class differs. Both directions are tested
    // because a check that merely casts the other object would accept the subclass in one of them.
    EXPECT_FALSE(LoudPlaybackSong(1, false, 2).equals(PlaybackSong(1, false, 2)));
    EXPECT_FALSE(PlaybackSong(1, false, 2).equals(LoudPlaybackSong(1, false, 2)));

    // Their records still have a transfer form.
    EXPECT_EQ(dumpJson(EventTypeDto::fromModel(RadioUpdateChecked(9))->toJson()),
              R"({"radio_id":9,"event_type":"RadioUpdateCheckedDto"})");
    // Writing works for this kind although reading the same event_type back throws "Unknown
    // EventType".
    EXPECT_EQ(dumpJson(EventTypeDto::fromModel(AdvertDownloadStarted(1, 2))->toJson()),
              R"({"advert_id":1,"announcement_id":2,"event_type":"AdvertDownloadStartedDto"})");
}

TEST(EventFormatTest, CopyWithIncreaseErrorChangesOnlyTheCount) {
    const Event event = eventOf(std::make_shared<PlaybackAdvert>(1, 2), "s", 180, 4);
    const Event copy = event.copyWithIncreaseError();
    // The event itself stays at 4: the copy has 5, and a copy of that copy has 6, so counts add up
    // across repeated failures.
    EXPECT_EQ(copy.errorCount(), 5);
    EXPECT_EQ(copy.copyWithIncreaseError().errorCount(), 6);
    // Rebuilding the copy with the old count of 4 must give an event equal to the original, which
    // shows that type, session, elapsed time and data came through unchanged.
    EXPECT_EQ(Event(copy.type(), copy.sessionId(), copy.elapsedSeconds(), copy.dataPointer(), 4),
              event);
    // The error count takes part in equality, so two events that differ in nothing else are still
    // different.
    EXPECT_FALSE(copy == event);
}

}  // namespace
}  // namespace melvora
