/*
 * Checks the limits that JSON reading keeps and what comes out on either side of them. Small
 * builders make texts of an exact depth, member count or byte size; one test goes past each limit
 * and expects a JsonReadError, the next stands right at it and expects a value. The remaining
 * tests compare parsed trees with the library's own parser, including repeated members and syntax
 * errors, and check the short excerpts and the building of objects from pairs. The tests share no
 * state, so their order does not matter.
 */
#include "melvora_core/extensions/json_reading.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace melvora {
namespace {

// `depth` containers, one inside the other, around a 0.
std::string nestedArrays(std::size_t depth) {
    // The 0 adds no level: depth 2 gives [[0]], so the depth passed in is exactly the number of
    // containers.
    return std::string(depth, '[') + "0" + std::string(depth, ']');
}

// Depth 2 gives {"a":{"a":0}}, so each level is an object with one member.
std::string nestedObjects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += "{\"a\":";
    }
    return text + "0" + std::string(depth, '}');
}

// Names run from k0 to k(count - 1), all different, so the count passed in is the member count. A
// count of 0 gives {}.
std::string objectOfMembers(std::size_t count) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    }
    return text + "}";
}

// A valid answer padded with blanks to `size` bytes.
std::string answerOfSize(std::size_t size) {
    // The bare text is 11 bytes, and a smaller size would cut it into invalid JSON. Blanks after
    // the value are legal, which leaves the length as the only thing that can be refused.
    std::string text = R"({"data":[]})";
    text.resize(size, ' ');
    return text;
}

// The text must be an array. Its number passes through parseJson before toInteger, so either step
// may throw.
std::int64_t firstInteger(const std::string& text) {
    return json_read::toInteger(parseJson(text).at(0), "value");
}

TEST(JsonReadingTest, HostileTextsFailWithAReadingError) {
    struct Case {
        const char* name;
        std::function<void()> read;
        std::string message;  // part of the JsonReadError's text
    };
    // The expected messages spell the limits out as digits, so a changed limit constant needs its
    // message changed here too.
    const Case cases[] = {
        {"arrays nested 10,000 deep", [] { parseJson(nestedArrays(10000)); }, "deeper than 512"},
        {"objects nested 10,000 deep", [] { parseJson(nestedObjects(10000)); }, "deeper than 512"},
        {"one level too deep", [] { parseJson(nestedArrays(maxJsonDepth + 1)); },
         "deeper than 512"},
        {"an object of 100,000 members", [] { parseJson(objectOfMembers(100000)); },
         "more than 10000 members"},
        {"one member too many", [] { parseJson(objectOfMembers(maxJsonObjectMembers + 1)); },
         "more than 10000 members"},
        {"an answer one byte too long",
         [] { parseAnswerJson(answerOfSize(maxJsonAnswerBytes + 1)); }, "larger than 16777216"},
        {"a number above the doubles", [] { parseJson(R"({"length":1e400})"); }, "does not fit"},
        {"a number below the doubles", [] { parseJson("[-1e400]"); }, "does not fit"},
        {"an integer below the 64-bit range", [] { firstInteger("[-9223372036854775809]"); },
         "out of range"},
        {"an integer above the 64-bit range", [] { firstInteger("[9223372036854775808]"); },
         "out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Returning normally is itself a failure. Failures are recorded without leaving the
            // loop, so the later cases still run.
            c.read();
            ADD_FAILURE() << "read without error";
        } catch (const JsonReadError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not a JsonReadError: " << error.what();
        }
    }
}

TEST(JsonReadingTest, TextsAtTheLimitsAreRead) {
    EXPECT_EQ(parseJson(nestedArrays(maxJsonDepth)).size(), 1u);
    EXPECT_EQ(parseJson(nestedObjects(maxJsonDepth)).at("a").size(), 1u);
    const Json wide = parseJson(objectOfMembers(maxJsonObjectMembers));
    ASSERT_EQ(wide.size(), maxJsonObjectMembers);
    EXPECT_EQ(wide.begin().key(), "k0");
    // The limit is 10000 and names count from 0, so the last is k9999.
    EXPECT_EQ((--wide.end()).key(), "k9999");
    EXPECT_TRUE(parseAnswerJson(answerOfSize(maxJsonAnswerBytes)).is_object());
    EXPECT_EQ(firstInteger("[-9223372036854775808]"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(firstInteger("[9223372036854775807]"), std::numeric_limits<std::int64_t>::max());
    // Just below 2^63 doubles lie 1024 apart, so this literal is read as -(2^63 - 1024), which
    // still fits in 64 bits.
    EXPECT_EQ(firstInteger("[-9.2233720368547748e18]"), -9223372036854774784);
}

TEST(JsonReadingTest, ParsedTreeIsTheLibrarysOwn) {
    const std::string texts[] = {
        R"({"b":1,"a":[true,null,"x",-2,18446744073709551615,2.5],"c":{"d":{}}})",
        R"([[],{},"\u00e9",0.0])",
        "\"text\"",
        objectOfMembers(100),
    };
    // The first text holds 18446744073709551615, which is 2^64 - 1: parsing must keep it, although
    // toInteger stops at 2^63 - 1.
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        const Json parsed = parseJson(text);
        EXPECT_EQ(parsed, Json::parse(text));
        EXPECT_EQ(parsed.dump(), Json::parse(text).dump()) << "member order kept";
    }
}

TEST(JsonReadingTest, RepeatedMemberKeepsItsFirstPlaceAndItsLastValue) {
    // Small objects search their members, large ones an index: both alike.
    for (std::size_t members : {3u, 40u}) {
        SCOPED_TRACE(members);
        std::string text = objectOfMembers(members);
        // Inserts before the closing brace; three members become
        // {"k0":0,"k1":0,"k2":0,"k1":"last","k0":"again"}. A reader that moved repeated members to
        // the end would no longer have k0 first.
        text.insert(text.size() - 1, R"(,"k1":"last","k0":"again")");
        const Json parsed = parseJson(text);
        EXPECT_EQ(parsed.size(), members);
        EXPECT_EQ(parsed, Json::parse(text));
        EXPECT_EQ(parsed.begin().key(), "k0");
        EXPECT_EQ(parsed.at("k0"), "again");
        EXPECT_EQ((++parsed.begin()).value(), "last");
    }
}

TEST(JsonReadingTest, SyntaxErrorsStayTheLibrarysParseErrors) {
    // Text left over after a complete value, as in the last case, counts as a syntax error too.
    for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "[1] x"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseJson(text), Json::parse_error);
    }
}

TEST(JsonReadingTest, ExcerptIsShortWhateverTheValue) {
    Json deep = 0;
    // Each round wraps the value in one more array, by moving it. Built by hand because parseJson
    // refuses this depth.
    for (int i = 0; i < 10000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    Json wide = Json::object();
    for (int i = 0; i < 1000; ++i) {
        wide["k" + std::to_string(i)] = i;
    }
    const Json text = std::string(100000, 'x');
    // Pointers: copying the deep value would itself recurse through every level.
    for (const Json* value : std::vector<const Json*>{&deep, &wide, &text}) {
        const std::string excerpt = jsonExcerpt(*value);
        // 203 leaves room for 200 bytes and the three dots.
        EXPECT_LE(excerpt.size(), 203u);
        EXPECT_NE(excerpt.find("..."), std::string::npos) << excerpt;
    }
    EXPECT_EQ(jsonExcerpt(deep).substr(0, 9), "[[[[[[[[[");
    EXPECT_EQ(jsonExcerpt(Json{{"id", 1}, {"t", {1, "a"}}}), R"({"id":1,"t":[1,"a"]})");
    // The ".0" stays, so a double can be told from an integer.
    EXPECT_EQ(jsonExcerpt(Json(42.0)), "42.0");
}

TEST(JsonReadingTest, ObjectOfMembersKeepsOrderAndTheLastValueOfARepeatedKey) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 50; ++i) {
        members.emplace_back("k" + std::to_string(i), "v");
    }
    // The 51st pair repeats k3: the size stays 50 and the new value sits at index 3.
    members.emplace_back("k3", "last");
    const Json object = jsonObjectOf(members);
    EXPECT_EQ(object.size(), 50u);
    EXPECT_EQ(object.begin().key(), "k0");
    EXPECT_EQ(std::next(object.begin(), 3).value(), "last");
    EXPECT_EQ(jsonObjectOf({}), Json::object());
}

}  // namespace
}  // namespace melvora
