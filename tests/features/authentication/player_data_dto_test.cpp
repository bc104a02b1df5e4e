/*
 * Checks how the player data and PIN answers are read from JSON, written back and turned into the
 * model, and how permissions are judged. Most tests start from one complete record, change a
 * single member and look at the result or at the reading error. Ids are read leniently from
 * integers, texts or nothing, while other members must have their proper type. Oversized and
 * deeply nested texts must fail with a short JsonReadError.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/authentication/data/dtos/player_data_dto.hpp"
#include "features/authentication/data/dtos/validate_pin_dto.hpp"
#include "features/authentication/domain/entities/player_data.hpp"
#include "melvora_core/extensions/json_reading.hpp"

namespace melvora {
namespace {

// A complete record; tests change one member at a time.
Json datum() {
    return Json::parse(R"({
        "player_id": "p-1", "account_id": "a-1", "brand_name": "Mercado", "shop_name": "Centro",
        "permissions": ["skip_song"], "suspended": false, "suspended_at": "2026-01-01",
        "suspended_until": "2026-02-01", "connection_time_start": "08:00",
        "connection_time_end": "22:00", "connection_days": ["1", "2"],
        "excluded_warnings": ["volume"]})");
}

// An empty optional removes the member, while Json(nullptr) leaves it in place with the value
// null. The tests need both, because the reader can meet either one.
Json answerWith(const char* key, const std::optional<Json>& value) {
    Json data = datum();
    if (value) {
        data[key] = *value;
    } else {
        data.erase(key);
    }
    return Json{{"data", data}};
}

TEST(PlayerDataDtoTest, IdsReadIntegersAsDecimalTextTextsAsTheyAreAndNothingAsEmpty) {
    struct Case {
        const char* name;
        std::optional<Json> value;  // none: member absent
        std::string expected;
    };
    // The large unsigned value is the highest 64-bit one, beyond the signed range, so reading the
    // ids through a signed integer would change its digits.
    const Case cases[] = {
        {"integer", Json(42), "42"},
        {"negative", Json(-7), "-7"},
        {"large unsigned", Json(18446744073709551615ull), "18446744073709551615"},
        {"text", Json("zone-9"), "zone-9"},
        {"empty text", Json(""), ""},
        {"null", Json(nullptr), ""},
        {"absent", std::nullopt, ""},
    };
    for (const char* key : {"player_id", "account_id"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(key) + ": " + c.name);
            const PlayerDataDto dto = PlayerDataDto::fromJson(answerWith(key, c.value));
            // Picks the field that belongs to the key under test, so one table serves both ids.
            const std::string& read =
                std::string(key) == "player_id" ? dto.data.playerId : dto.data.accountId;
            EXPECT_EQ(read, c.expected);
            // Written back as a text, whatever it was read from.
            EXPECT_EQ(dto.toJson()["data"][key], Json(c.expected));
        }
    }
}

TEST(PlayerDataDtoTest, IdsOfAnyOtherKindFailNamingTheValue) {
    // 42.0 is refused although its value is whole: the JSON library keeps it as a floating-point
    // number, and only integers and texts are taken. The second text of each pair is the value as
    // it appears in the error.
    const std::pair<Json, std::string> cases[] = {
        {Json(true), "true"},
        {Json(4.5), "4.5"},
        {Json(42.0), "42.0"},
        {Json::array({1}), "[1]"},
        {Json{{"id", 1}}, "{\"id\":1}"},
    };
    for (const char* key : {"player_id", "account_id"}) {
        for (const auto& [value, text] : cases) {
            SCOPED_TRACE(std::string(key) + " = " + text);
            // Caught by hand and not with EXPECT_THROW, because the text of the error has to be
            // compared too.
            try {
                PlayerDataDto::fromJson(answerWith(key, value));
                ADD_FAILURE() << "read without error";
            } catch (const JsonReadError& error) {
                EXPECT_EQ(std::string(error.what()),
                          "Unexpected JSON value for player data id: " + text);
            }
        }
    }
}

TEST(PlayerDataDtoTest, WritesAllTwelveMembersInOrderWithNullTextsAsEmpty) {
    // One answer covers several rules at once: an integer id, texts that are null, texts that are
    // absent and a member the DTO does not know.
    Json answer = answerWith("player_id", Json(42));
    answer["data"]["suspended_at"] = nullptr;
    answer["data"].erase("suspended_until");
    answer["data"]["connection_time_start"] = nullptr;
    answer["data"].erase("connection_time_end");
    answer["data"]["unknown"] = "ignored";

    const PlayerDataDto dto = PlayerDataDto::fromJson(answer);

    // Compared as text, so the order of the members and the missing "unknown" are checked along
    // with the values. The id 42 comes back as "42".
    EXPECT_EQ(dto.toJsonText(),
              R"({"data":{"player_id":"42","account_id":"a-1","brand_name":"Mercado",)"
              R"("shop_name":"Centro","permissions":["skip_song"],"suspended":false,)"
              R"("suspended_at":"","suspended_until":"","connection_time_start":"",)"
              R"("connection_time_end":"","connection_days":["1","2"],)"
              R"("excluded_warnings":["volume"]}})");
    // The stored form reads back to the same text.
    EXPECT_EQ(PlayerDataDto::fromJsonText(dto.toJsonText()).toJsonText(), dto.toJsonText());
}

TEST(PlayerDataDtoTest, MissingOrMistypedRequiredMembersMakeTheRecordUnreadable) {
    struct Case {
        const char* key;
        std::optional<Json> value;
    };
    // The suspension dates and connection times may be null or absent, as the test above shows,
    // but a number, a boolean or an array in their place fails. The other members here have to be
    // present with the right type: the text "false" is not taken as a boolean, and one number
    // among the permissions spoils the list.
    const Case cases[] = {
        {"brand_name", std::nullopt},
        {"brand_name", Json(nullptr)},
        {"shop_name", Json(3)},
        {"permissions", std::nullopt},
        {"permissions", Json("skip_song")},
        {"permissions", Json::array({"a", 1})},
        {"suspended", std::nullopt},
        {"suspended", Json("false")},
        {"suspended_at", Json(0)},
        {"suspended_until", Json(true)},
        {"connection_time_start", Json(8)},
        {"connection_time_end", Json::array()},
        {"connection_days", std::nullopt},
        {"excluded_warnings", Json(nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value->dump() : "absent"));
        EXPECT_THROW(PlayerDataDto::fromJson(answerWith(c.key, c.value)), JsonReadError);
    }
    EXPECT_THROW(PlayerDataDto::fromJson(datum()), JsonReadError) << "no \"data\" member";
    EXPECT_THROW(PlayerDataDto::fromJson(Json{{"data", nullptr}}), JsonReadError);
    EXPECT_THROW(PlayerDataDto::fromJson(Json::array({datum()})), JsonReadError);
    // Text that is not JSON raises the library's own parse_error and not JsonReadError, so a
    // caller has to expect both types.
    EXPECT_THROW(PlayerDataDto::fromJsonText("{\"data\":"), nlohmann::json::parse_error);
}

// The answer text with the member `key` holding the raw JSON text `value`.
std::string answerTextWith(const char* key, const std::string& value) {
    // "@@" is a placeholder that occurs nowhere else in the record. With its quotes it is four
    // characters long, and the raw value replaces all four. Editing the text allows values that a
    // Json object could not hold, such as -1e999.
    std::string text = Json{{"data", answerWith(key, Json("@@"))["data"]}}.dump();
    text.replace(text.find("\"@@\""), 4, value);
    return text;
}

// Puts depth openings before a 1 and as many closings after it: nested(2, "[", "]") gives [[1]].
// Built as text, it needs no deep JSON object in the test itself.
std::string nested(std::size_t depth, const char* open, const char* close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += open;
    }
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

TEST(PlayerDataDtoTest, HostileAnswersFailWithAShortReadingError) {
    std::string wide = "{";
    // Runs from m0 to m10000, which makes 10,001 members, one more than the limit.
    for (int i = 0; i <= 10000; ++i) {
        wide += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":0";
    }
    wide += "}";
    std::string huge = answerTextWith("player_id", "1");
    // The record is filled up with spaces to one byte over 16 MiB. It stays valid JSON, so its
    // size is the one thing wrong with it.
    huge.resize(16 * 1024 * 1024 + 1, ' ');
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // the reading error's text begins so
    };
    // The value nested 300 deep is within the 512 levels and fails later, as an id of the wrong
    // kind. Written out whole it would take 601 characters, so this case tests that the message is
    // cut short.
    const Case cases[] = {
        {"player id nested 10,000 deep", answerTextWith("player_id", nested(10000, "[", "]")),
         "The text nests deeper than 512 levels"},
        {"account id nested 10,000 deep",
         answerTextWith("account_id", nested(10000, "{\"a\":", "}")),
         "The text nests deeper than 512 levels"},
        {"player id nested 300 deep", answerTextWith("player_id", nested(300, "[", "]")),
         "Unexpected JSON value for player data id: [[[[[[[[["},
        {"player id of 10,001 members", answerTextWith("player_id", wide),
         "An object has more than 10000 members"},
        {"a number beyond the doubles", answerTextWith("suspended_at", "-1e999"),
         "The text does not fit a JSON value"},
        {"an answer of more than 16 MiB", huge, "The answer is larger than 16777216 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            PlayerDataDto::fromJsonText(c.text);
            ADD_FAILURE() << "read without error";
        } catch (const JsonReadError& error) {
            const std::string what = error.what();
            // A reverse search limited to position 0 finds the message only at the very start, so
            // this tests how the text begins.
            EXPECT_EQ(what.rfind(c.message, 0), 0u) << what.substr(0, 300);
            EXPECT_LT(what.size(), 300u) << "the rejected value is not written out whole";
        } catch (const std::exception& error) {
            // Catches the other exception types so that the failure is recorded under its case and
            // the loop goes on with the rest.
            ADD_FAILURE() << "not a JsonReadError: " << std::string(error.what()).substr(0, 300);
        }
    }
}

TEST(PlayerDataDtoTest, ModelKeepsIdsNamesAndPermissionsOnly) {
    const PlayerData model = PlayerDataDto::fromJson(answerWith("player_id", Json(7))).toModel();
    EXPECT_EQ(model.playerId, "7");
    EXPECT_EQ(model.accountId, "a-1");
    EXPECT_EQ(model.brandName, "Mercado");
    EXPECT_EQ(model.shopName, "Centro");
    EXPECT_EQ(model.permissions, std::vector<std::string>{"skip_song"});

    // The model has no suspension, connection or warning members, so fromModel fills them with
    // defaults.
    const PlayerDataDto back = PlayerDataDto::fromModel(model);
    EXPECT_EQ(back.data.playerId, "7");
    EXPECT_FALSE(back.data.suspended);
    EXPECT_TRUE(back.data.connectionDays.empty());
    // A record rebuilt from the model has to be readable again, which means the defaults are
    // written as members of the right type and not left out.
    EXPECT_NO_THROW(PlayerDataDto::fromJsonText(back.toJsonText()));
}

TEST(PlayerDataUtilsTest, PermissionsDecideSkipAndPause) {
    struct Case {
        std::vector<std::string> permissions;
        bool canSkip;
        bool canPause;
    };
    // Permissions match exactly and may stand anywhere in the list. In the last row a capital
    // letter, an extra "s" and a leading space each prevent a match.
    const Case cases[] = {
        {{}, false, false},
        {{"pause_song"}, false, true},
        {{"skip_song"}, true, false},
        {{"volume", "skip_song", "pause_song"}, true, true},
        {{"Skip_song", "pause_songs", " pause_song"}, false, false},
    };
    for (const auto& c : cases) {
        PlayerData data;
        data.permissions = c.permissions;
        SCOPED_TRACE(::testing::PrintToString(c.permissions));
        EXPECT_EQ(PlayerDataUtils::canSkip(data), c.canSkip);
        EXPECT_EQ(PlayerDataUtils::canPause(data), c.canPause);
    }
}

TEST(ValidatePinDtoTest, TokenMustBePresentAndAText) {
    EXPECT_EQ(ValidatePinDto::fromJsonText(R"({"token":"abc.def.ghi","x":1})").token,
              "abc.def.ghi");
    // An empty token is still a text and is read here without error; refusing it is left to the
    // PIN validation that uses the result.
    EXPECT_EQ(ValidatePinDto::fromJsonText(R"({"token":""})").token, "");
    // The last two are valid JSON but not objects, so they have no member to look up.
    for (const char* text :
         {R"({})", R"({"token":null})", R"({"token":12})", R"(["abc"])", R"("abc")"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ValidatePinDto::fromJsonText(text), JsonReadError);
    }
    EXPECT_EQ(ValidatePinDto{"t"}.toJson().dump(), R"({"token":"t"})");
}

}  // namespace
}  // namespace melvora
