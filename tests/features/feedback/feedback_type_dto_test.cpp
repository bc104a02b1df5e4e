// The feedback kinds as the server lists them: the readers on good and bad answers, the
// lists the views take from them, and the label each kind gets in the views' language.

#include <gtest/gtest.h>

#include <QLocale>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "design_system/translations/translations_from_map.hpp"
#include "features/feedback/data/dtos/feedback_type_dto.hpp"
#include "features/feedback/domain/utils/feedback_type_utils.hpp"
#include "features/feedback/presentation/view_models/feedback_type_view_model.hpp"
#include "melvora_core/extensions/json_reading.hpp"
#include "support/fake_zone.hpp"

namespace melvora {
namespace {

using testing::FakeZone;

// Checks how feedback kinds travel from the server's JSON text to what the views show. The readers
// turn text into typed records, the records become models, the list helpers split models into the
// first positive kind and the negatives, and view models get a label from their titles, the locale
// or the key. The reader tests pass their text through one helper that turns a read failure into
// an empty optional, and the table of changed kinds starts from the valid record built here. The
// label tests change a shared locale, so their fixture puts it back.
Json kindRecord() {
    return Json::parse(R"({"id":2,"key":"not_my_style","name":"Not the shop's style",
        "titleTranslations":{"en":"It doesn't fit","es":"No encaja","es-MX":"No va"},
        "should_list":true,"is_negative":true,"active":true,
        "created_at":"2025-03-01T10:00:00.000000Z","updated_at":"2025-06-12T08:30:00.000000Z"})");
}

// Turns the two expected kinds of read failure into an empty optional, so that tests can compare
// good and bad answers in the same way. Any other exception passes through and fails the test,
// which keeps an unexpected error from counting as a proper refusal.
std::optional<FeedbackTypesResponseDto> readAnswer(const std::string& text) {
    try {
        return FeedbackTypesResponseDto::fromJsonText(text);
    } catch (const nlohmann::json::exception&) {
    } catch (const JsonReadError&) {
    }
    return std::nullopt;
}

// Wraps one kind in a complete answer and reads it by the same path as a server's answer. The
// inner braces hold a single object, so the JSON library makes a one-element array of them:
// {"data":[kind]}.
std::optional<FeedbackTypeDto> readKind(const Json& kind) {
    const auto answer = readAnswer(Json{{"data", {kind}}}.dump());
    if (!answer) {
        return std::nullopt;
    }
    // A wrong count is reported here without stopping; if the list were empty, at(0) would then
    // throw and end the test instead of reading past the end.
    EXPECT_EQ(answer->data.size(), 1u);
    return answer->data.at(0);
}

// Reads the standard fake zone's whole list, then looks closely at the second kind (index 1) and
// at the two flags of the last (index 4).
TEST(FeedbackTypeReaders, TheZonesKindsReadInOrderWithEveryTitle) {
    const auto answer = readAnswer(FakeZone::standard().feedbackTypesBody());
    ASSERT_TRUE(answer.has_value());
    std::vector<std::string> keys;
    std::vector<bool> negative;
    for (const auto& kind : answer->data) {
        keys.push_back(kind.key);
        negative.push_back(kind.isNegative);
    }
    // The inactive, unlisted kind is offered like the others.
    EXPECT_EQ(keys, (std::vector<std::string>{"like", "not_my_style", "heard_too_often",
                                              "explicit_lyrics", "poor_sound"}));
    EXPECT_EQ(negative, (std::vector<bool>{false, true, true, true, true}));
    // A reference into the answer's list, valid because the answer lives until the test ends.
    const FeedbackTypeDto& style = answer->data[1];
    EXPECT_EQ(style.id, 2);
    EXPECT_EQ(style.name, "Not the shop's style");
    EXPECT_EQ(style.titleTranslations,
              (FeedbackTitles{{"en", "It doesn't fit the style of the shop"},
                              {"es", "No encaja con el estilo de la tienda"},
                              {"es-MX", "No va con el estilo de la tienda"},
                              {"pt-BR", "Não combina com o estilo da loja"}}));
    EXPECT_TRUE(style.shouldList);
    EXPECT_TRUE(style.active);
    EXPECT_FALSE(answer->data[4].active);
    EXPECT_FALSE(answer->data[4].shouldList);
    // The hour alone is given, so minutes and seconds are zero: 2025-03-01T10:00:00Z. The fraction
    // of a second in the text must not disturb the reading.
    EXPECT_EQ(style.createdAt, DateTime::utc(2025, 3, 1, 10));
    EXPECT_EQ(style.updatedAt, DateTime::utc(2025, 6, 12, 8, 30));
}

// A change to a valid kind, and what must then be read (none: the answer must fail).
struct KindCase {
    // Shown in the failure trace, so each row of the table can be told apart.
    const char* name;
    // Edits a fresh copy of the valid kind in place, so no row sees the change of another.
    std::function<void(Json&)> change;
    // Left null for a kind that must be refused; the loop tests for this before it calls the
    // function.
    std::function<void(const FeedbackTypeDto&)> check;
};

// Each row changes a single thing in the valid kind. Types are strict, so a flag sent as 1 or
// "true" is refused, with two allowances: a real id is cut to its whole part (2.9 reads as 2), and
// a null title reads as empty text. A null in place of the whole title map is still refused.
TEST(FeedbackTypeReaders, KindsNeedEveryMemberWithItsType) {
    const std::vector<KindCase> cases{
        {"as sent", [](Json&) {},
         [](const FeedbackTypeDto& k) {
             // The model keeps the key, the titles and the negative flag of the record; these are
             // the fields the views work with.
             EXPECT_EQ(
                 k.toModel(),
                 (FeedbackType{"not_my_style",
                               {{"en", "It doesn't fit"}, {"es", "No encaja"}, {"es-MX", "No va"}},
                               true}));
         }},
        {"empty titles", [](Json& k) { k["titleTranslations"] = Json::object(); },
         [](const FeedbackTypeDto& k) { EXPECT_TRUE(k.titleTranslations.empty()); }},
        {"a null title", [](Json& k) { k["titleTranslations"]["es"] = nullptr; },
         [](const FeedbackTypeDto& k) {
             // The null Spanish title stays in the map as an empty text rather than being dropped,
             // so three entries are still expected.
             EXPECT_EQ(k.titleTranslations,
                       (FeedbackTitles{{"en", "It doesn't fit"}, {"es", ""}, {"es-MX", "No va"}}));
         }},
        {"id real, truncated", [](Json& k) { k["id"] = 2.9; },
         [](const FeedbackTypeDto& k) { EXPECT_EQ(k.id, 2); }},
        {"positive kind", [](Json& k) { k["is_negative"] = false; },
         [](const FeedbackTypeDto& k) { EXPECT_FALSE(k.toModel().isNegative); }},
        {"titles missing", [](Json& k) { k.erase("titleTranslations"); }, nullptr},
        {"titles null", [](Json& k) { k["titleTranslations"] = nullptr; }, nullptr},
        {"titles a list", [](Json& k) { k["titleTranslations"] = Json::array({"x"}); }, nullptr},
        {"titles a text", [](Json& k) { k["titleTranslations"] = "Not my style"; }, nullptr},
        {"a title a number", [](Json& k) { k["titleTranslations"]["en"] = 3; }, nullptr},
        {"a title an object", [](Json& k) { k["titleTranslations"]["en"] = Json::object(); },
         nullptr},
        {"titles in snake case",
         [](Json& k) {
             // The titles are copied to the other name before the original is erased, so this kind
             // holds good titles under a name the reader must not accept.
             k["title_translations"] = k["titleTranslations"];
             k.erase("titleTranslations");
         },
         nullptr},
        {"key missing", [](Json& k) { k.erase("key"); }, nullptr},
        {"key a number", [](Json& k) { k["key"] = 7; }, nullptr},
        {"id text", [](Json& k) { k["id"] = "2"; }, nullptr},
        {"id missing", [](Json& k) { k.erase("id"); }, nullptr},
        {"name null", [](Json& k) { k["name"] = nullptr; }, nullptr},
        {"is_negative text", [](Json& k) { k["is_negative"] = "true"; }, nullptr},
        {"is_negative a number", [](Json& k) { k["is_negative"] = 1; }, nullptr},
        {"is_negative missing", [](Json& k) { k.erase("is_negative"); }, nullptr},
        {"should_list null", [](Json& k) { k["should_list"] = nullptr; }, nullptr},
        {"active missing", [](Json& k) { k.erase("active"); }, nullptr},
        {"created_at not a date", [](Json& k) { k["created_at"] = "yesterday"; }, nullptr},
        {"updated_at a number", [](Json& k) { k["updated_at"] = 1700000000; }, nullptr},
        {"updated_at missing", [](Json& k) { k.erase("updated_at"); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json kind = kindRecord();
        c.change(kind);
        const auto read = readKind(kind);
        // An empty function means the kind must fail to read, and there is then no record to
        // check.
        if (!c.check) {
            EXPECT_FALSE(read.has_value());
            continue;
        }
        // This must be an ASSERT, since the next line dereferences the optional. A failure here
        // leaves the whole test, so the remaining rows are not run.
        ASSERT_TRUE(read.has_value());
        c.check(*read);
    }
}

// Covers the frame around the kinds: text that is no JSON, valid JSON of the wrong shape, and a
// list whose entries are not objects. An empty list is different from a missing one and reads as
// an answer without kinds.
TEST(FeedbackTypeReaders, TheAnswerMustHoldAListOfKindObjects) {
    const std::vector<std::pair<const char*, std::string>> unreadable{
        {"not JSON", "not json"},
        {"empty body", ""},
        {"a list", "[]"},
        {"no data", "{}"},
        {"data null", R"({"data":null})"},
        {"data an object", R"({"data":{}})"},
        {"a kind a number", R"({"data":[1]})"},
        {"a kind null", R"({"data":[null]})"},
        {"cut short", R"({"data":[{"id":1,"key":"like")"},
    };
    for (const auto& [name, text] : unreadable) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(readAnswer(text).has_value());
    }
    // One bad kind spoils the whole answer: no half list is offered.
    Json bad = kindRecord();
    // The good kind stands first and the bad one second, so a reader that stopped at the fault and
    // kept what it had would be noticed.
    bad.erase("key");
    EXPECT_FALSE(readAnswer(Json{{"data", {kindRecord(), bad}}}.dump()).has_value());

    const auto empty = readAnswer(R"({"data":[]})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->data.empty());
}

// Sends an answer through writing and reading again, then compares the two results kind by kind.
TEST(FeedbackTypeReaders, WrittenBackTheAnswerReadsTheSame) {
    const auto answer = readAnswer(FakeZone::standard().feedbackTypesBody());
    ASSERT_TRUE(answer.has_value());
    const Json written = answer->toJson();
    std::vector<std::string> members;
    // Looks at the first kind alone. The expected order is not alphabetical, so the comparison
    // also needs the Json type to keep members in the order they were written.
    for (const auto& [key, value] : written.at("data").at(0).items()) {
        members.push_back(key);
    }
    EXPECT_EQ(members,
              (std::vector<std::string>{"id", "key", "name", "titleTranslations", "should_list",
                                        "is_negative", "active", "created_at", "updated_at"}));
    const auto again = readAnswer(dumpJson(written));
    ASSERT_TRUE(again.has_value());
    // Equal sizes are required before the loop, because it uses the same index in both lists.
    ASSERT_EQ(again->data.size(), answer->data.size());
    for (std::size_t i = 0; i < answer->data.size(); ++i) {
        SCOPED_TRACE(i);
        // Comparing models covers the key, the titles and the negative flag; the id and the two
        // dates are not part of a model and are compared on their own.
        EXPECT_EQ(again->data[i].toModel(), answer->data[i].toModel());
        EXPECT_EQ(again->data[i].id, answer->data[i].id);
        EXPECT_EQ(again->data[i].createdAt, answer->data[i].createdAt);
        EXPECT_EQ(again->data[i].updatedAt, answer->data[i].updatedAt);
    }
}

// The title is a filler: the list tests tell kinds apart by key and sign.
FeedbackType kind(std::string key, bool negative) {
    return FeedbackType{std::move(key), {{"en", "x"}}, negative};
}

// Reduces kinds to their keys in list order, so a failed comparison prints short texts.
std::vector<std::string> keysOf(const std::vector<FeedbackType>& kinds) {
    std::vector<std::string> keys;
    for (const auto& k : kinds) {
        keys.push_back(k.key);
    }
    return keys;
}

// With B- A+ C- D+ the like is A, although a negative comes first, and the negatives are B and C.
// D is a second positive and appears in neither result.
TEST(FeedbackTypeLists, NegativesKeepTheirOrderAndTheFirstPositiveIsTheLike) {
    struct Case {
        const char* name;
        std::vector<FeedbackType> kinds;
        std::optional<std::string> positive;
        std::vector<std::string> negatives;
    };
    const std::vector<Case> cases{
        {"A+ B- C-", {kind("A", false), kind("B", true), kind("C", true)}, "A", {"B", "C"}},
        {"B- A+ C- D+",
         {kind("B", true), kind("A", false), kind("C", true), kind("D", false)},
         "A",
         {"B", "C"}},
        {"only negatives", {kind("B", true), kind("C", true)}, std::nullopt, {"B", "C"}},
        {"only a positive", {kind("A", false)}, "A", {}},
        {"none", {}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto positive = firstPositive(c.kinds);
        // Maps the found kind to its key and a missing one to an empty optional, so the table can
        // state both outcomes in one field.
        EXPECT_EQ(positive ? std::optional<std::string>(positive->key) : std::nullopt, c.positive);
        EXPECT_EQ(keysOf(negatives(c.kinds)), c.negatives);
    }
}

// The two kinds are equal in every field, so comparing the models themselves must show two
// separate objects rather than one shared by equal kinds.
TEST(FeedbackTypeLists, ViewModelsAreDistinctObjectsWithTheKindsFields) {
    const std::vector<FeedbackType> kinds{kind("B", true), kind("B", true)};
    const auto models = toViewModels(kinds);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_NE(models[0], models[1]);
    EXPECT_EQ(models[0]->key, "B");
    EXPECT_EQ(models[1]->titleTranslations, kinds[1].titleTranslations);
}

// Restores the views' locale after each case.
class FeedbackLabelTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a locale set by one test does not reach the next.
    void TearDown() override { setCurrentLocale(saved); }
    // Taken while the fixture is constructed, before the test body can change the locale.
    QLocale saved = currentLocale();
};

// The order of choice is language with country, then language alone, then the first title, then
// the key. Spain takes es-ES, while Mexico has no title of its own here and takes es. Older tags
// count as their present ones: iw serves Hebrew, and de-DD serves Germany ahead of plain de.
// Titles that are empty or blank are passed over as if absent.
TEST_F(FeedbackLabelTest, LabelsFollowTheLocaleAndFallBackWithoutTitles) {
    struct Case {
        const char* name;
        QLocale locale;
        FeedbackTitles titles;
        const char* label;
    };
    const FeedbackTitles three{
        {"en", "Too loud"}, {"es", "Muy fuerte"}, {"es-ES", "Demasiado alta"}};
    const std::vector<Case> cases{
        {"Spanish of Spain", QLocale(QLocale::Spanish, QLocale::Spain), three, "Demasiado alta"},
        {"Spanish of Mexico", QLocale(QLocale::Spanish, QLocale::Mexico), three, "Muy fuerte"},
        {"French of France: the first", QLocale(QLocale::French, QLocale::France), three,
         "Too loud"},
        {"English of the US", QLocale(QLocale::English, QLocale::UnitedStates), three, "Too loud"},
        {"a deprecated language tag",
         QLocale(QLocale::Hebrew, QLocale::Israel),
         {{"en", "Too loud"}, {"iw", "Hebrew title"}},
         "Hebrew title"},
        {"a deprecated country tag",
         QLocale(QLocale::German, QLocale::Germany),
         {{"de", "Zu laut"}, {"de-DD", "Zu laut (DD)"}},
         "Zu laut (DD)"},
        {"the current language's title empty",
         QLocale(QLocale::Spanish, QLocale::Spain),
         {{"en", "Too loud"}, {"es", ""}, {"es-ES", "  "}},
         "Too loud"},
        {"only a language the player does not speak",
         QLocale(QLocale::Spanish, QLocale::Spain),
         {{"pt-BR", "Muito alto"}},
         "Muito alto"},
        {"empty map: the key", QLocale(QLocale::Spanish, QLocale::Spain), {}, "Heard too often"},
        {"only empty titles: the key",
         QLocale(QLocale::English, QLocale::UnitedStates),
         {{"en", ""}, {"es", " "}},
         "Heard too often"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The locale is set before the model is built and its label is read, so both steps happen
        // in the language of the case.
        setCurrentLocale(c.locale);
        const FeedbackTypeViewModel model("heard_too_often", c.titles);
        EXPECT_EQ(feedbackTypeLabel(model), c.label);
    }
}

// Underscores and hyphens become spaces and the first letter becomes a capital: too-slow gives
// "Too slow". An empty key gives an empty label.
TEST_F(FeedbackLabelTest, KeysWithoutTitlesReadAsWords) {
    setCurrentLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    const std::pair<const char*, const char*> cases[] = {
        {"poor_sound", "Poor sound"},
        {"too-slow", "Too slow"},
        {"explicit", "Explicit"},
        {"", ""},
    };
    for (const auto& [key, label] : cases) {
        EXPECT_EQ(feedbackTypeLabel(FeedbackTypeViewModel(key, {})), label) << key;
    }
}

}  // namespace
}  // namespace melvora
