/*
 * Checks the text form in which a mix is stored: a model becomes a DTO, the DTO becomes JSON text,
 * and the way back must give the same model. One sample mix feeds most tests, either for a full
 * round trip or as valid JSON that is then altered in one place. The exact member names, order and
 * number forms are pinned as well, so a change to the writer that the reader would accept still
 * fails here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "content_fixtures.hpp"
#include "features/player/data/dtos/mix_local_dto.hpp"
#include "melvora_core/extensions/json_reading.hpp"

namespace melvora {
namespace {

using testing::makeMix;
using testing::makeRadio;
using testing::makeSegment;
using testing::makeSong;

// Field-by-field comparison of two programmes (entities have no value equality).
void expectSameMix(const Mix& a, const Mix& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.title, b.title);
    // A fatal check, because the loop indexes b with a's size. It leaves only this helper, so the
    // calling test goes on with its next statement. The size checks for segments and songs work
    // the same way.
    ASSERT_EQ(a.radios.size(), b.radios.size());
    for (std::size_t r = 0; r < a.radios.size(); ++r) {
        const Radio& ra = *a.radios[r];
        const Radio& rb = *b.radios[r];
        EXPECT_EQ(ra.id, rb.id);
        EXPECT_EQ(ra.rrule, rb.rrule);
        EXPECT_EQ(ra.title, rb.title);
        EXPECT_EQ(ra.titleTranslations, rb.titleTranslations);
        EXPECT_EQ(ra.description, rb.description);
        EXPECT_EQ(ra.descriptionTranslations, rb.descriptionTranslations);
        EXPECT_EQ(ra.cover, rb.cover);
        EXPECT_EQ(ra.mixPercentage, rb.mixPercentage);
        EXPECT_EQ(ra.removedCount, rb.removedCount);
        ASSERT_EQ(ra.segments.size(), rb.segments.size());
        for (std::size_t s = 0; s < ra.segments.size(); ++s) {
            const Segment& sa = *ra.segments[s];
            const Segment& sb = *rb.segments[s];
            EXPECT_EQ(sa.id, sb.id);
            EXPECT_EQ(sa.description, sb.description);
            EXPECT_EQ(sa.startAt, sb.startAt);
            EXPECT_EQ(sa.endAt, sb.endAt);
            EXPECT_EQ(sa.options, sb.options);
            EXPECT_EQ(sa.priority, sb.priority);
            EXPECT_EQ(sa.size, sb.size);
            EXPECT_EQ(sa.length, sb.length);
            EXPECT_EQ(sa.artists, sb.artists);
            EXPECT_EQ(sa.dirtyAnalytics, sb.dirtyAnalytics);
            ASSERT_EQ(sa.songs.size(), sb.songs.size());
            for (std::size_t i = 0; i < sa.songs.size(); ++i) {
                const Song& x = *sa.songs[i];
                const Song& y = *sb.songs[i];
                EXPECT_EQ(x.id, y.id);
                EXPECT_EQ(x.path, y.path);
                EXPECT_EQ(x.size, y.size);
                EXPECT_EQ(x.length, y.length);
                EXPECT_EQ(x.segmentId, y.segmentId);
                // Metadata sits behind a pointer and is rebuilt on reading, so its fields are
                // compared and not the pointers.
                EXPECT_EQ(x.metadata->artist, y.metadata->artist);
                EXPECT_EQ(x.metadata->title, y.metadata->title);
                EXPECT_EQ(x.metadata->album, y.metadata->album);
                EXPECT_EQ(x.metadata->albumPhotoUrl, y.metadata->albumPhotoUrl);
            }
        }
    }
}

// Gathers values that are easy to lose in storage: a negative mix id and removed count, a segment
// running past midnight (22:00 to 02:00), a rule with commas, accented text, a segment without
// songs and a radio without segments.
MixPtr sampleMix() {
    auto radio = makeRadio(
        4,
        {makeSegment(5, {makeSong(1, 5), makeSong(2, 5)}, "22:00", "02:00", {"MO", "SU"}, 3),
         makeSegment(6, {})},
        60, "FREQ=HOURLY;BYHOUR=9,10");
    radio->titleTranslations = Translations::fromKeyed({{"en-GB", "Morning"}, {"es-ES", "Mañana"}});
    radio->descriptionTranslations = Translations::fromKeyed({{"es-MX", "Descripción"}});
    radio->removedCount = -2;
    return makeMix(-7, {radio, makeRadio(8, {})});
}

TEST(MixLocalDto, RoundTripThroughTheStoredTextKeepsEveryField) {
    const auto source = sampleMix();
    const std::string text = MixLocalDto::fromModel(*source).toJsonText();
    const auto back = MixLocalDto::fromJsonText(text).toModel();
    expectSameMix(*source, *back);
    // Saving the reread model must give the identical text, so repeated load and save cycles do
    // not make an entry drift.
    EXPECT_EQ(MixLocalDto::fromModel(*back).toJsonText(), text) << "stable after a save";
}

TEST(MixLocalDto, LocaleWithoutCountryComesBackWithADash) {
    auto mix = sampleMix();
    mix->radios[0]->titleTranslations = Translations::fromKeyed({{"es", "Hola"}});
    const std::string first = MixLocalDto::fromModel(*mix).toJsonText();
    // A locale with a language but no country is written with its separator, so "es" becomes
    // "es-".
    EXPECT_NE(first.find(R"("title_translations":{"es-":"Hola"})"), std::string::npos);
    const auto back = MixLocalDto::fromJsonText(first).toModel();
    // Reading "es-" gives back a locale equal to the original, so the added dash does not turn
    // into a different language entry.
    EXPECT_EQ(back->radios[0]->titleTranslations, mix->radios[0]->titleTranslations);
}

TEST(MixLocalDto, WritesMembersInOrderWithoutBlanks) {
    // Built through the constructor so that each value is known. The size of 3 differs from the
    // single song in the list, which shows that size is stored as given and not counted.
    auto segment = std::make_shared<Segment>(
        5, "S", "08", "09", std::vector<std::string>{"MO"}, 2,
        std::vector<SongPtr>{std::make_shared<Song>(
            1, "u", 10, 60, std::make_shared<const SongMetadata>(SongMetadata{"a", "t", "al", "p"}),
            5)},
        3, 3600.0, std::vector<std::string>{}, true);
    auto radio = makeRadio(4, {segment}, 100, "");
    radio->title = "R";
    radio->description = "D";
    radio->cover = "c";
    auto mix = makeMix(3, {radio});
    mix->title = "M";
    // Compares the complete text, so order and spacing matter. Note the singular
    // "description_translation" beside the plural "title_translations", and that the length keeps
    // its decimal point as 3600.0.
    EXPECT_EQ(
        MixLocalDto::fromModel(*mix).toJsonText(),
        R"({"mix_id":3,"title":"M","radio_local_dtos":[{"id":4,"rrule":"","title":"R",)"
        R"("mix_percentage":100,"title_translations":{},"description":"D",)"
        R"("description_translation":{},"cover":"c","segment_local_dtos":[{"id":5,)"
        R"("description":"S","start_at":"08","end_at":"09","options":["MO"],"priority":2,)"
        R"("song_local_dtos":[{"id":1,"path":"u","size":10,"length":60,"segment_id":5,)"
        R"("metadata":{"artist":"a","title":"t","album":"al","album_photo_url":"p"}}],)"
        R"("size":3,"length":3600.0,"artists":[],"dirty_analytics":true}],"removed_count":0}]})");
}

TEST(MixLocalDto, NumbersAreTruncatedOrWidened) {
    auto json = nlohmann::ordered_json::parse(MixLocalDto::fromModel(*sampleMix()).toJsonText());
    auto& segment = json["radio_local_dtos"][0]["segment_local_dtos"][0];
    // An integer is accepted where a real number is kept, and reads as 7.0.
    segment["length"] = 7;
    segment["song_local_dtos"][0]["length"] = 7.9;
    // Truncation goes towards zero, so -3.7 becomes -3 and not -4, just as the song length 7.9
    // becomes 7.
    segment["priority"] = -3.7;
    // Members the reader does not know are ignored and do not make the record unreadable.
    json["extra"] = "ignored";
    const auto dto = MixLocalDto::fromJson(json);
    EXPECT_EQ(dto.radios[0].segments[0].length, 7.0);
    EXPECT_EQ(dto.radios[0].segments[0].songs[0].length, 7);
    EXPECT_EQ(dto.radios[0].segments[0].priority, -3);
}

TEST(MixLocalDto, EveryReadingRuleBreakMakesTheRecordUnreadable) {
    using Mutation = std::function<void(nlohmann::ordered_json&)>;
    // Each entry breaks a single rule at some depth of the tree, so a failure names the rule that
    // is no longer enforced.
    const std::vector<std::pair<const char*, Mutation>> cases = {
        {"not an object", [](auto& j) { j = nlohmann::ordered_json::array(); }},
        {"missing mix_id", [](auto& j) { j.erase("mix_id"); }},
        {"null title", [](auto& j) { j["title"] = nullptr; }},
        {"id as text", [](auto& j) { j["radio_local_dtos"][0]["id"] = "4"; }},
        {"options not strings",
         [](auto& j) { j["radio_local_dtos"][0]["segment_local_dtos"][0]["options"] = {1}; }},
        {"translation value null",
         [](auto& j) { j["radio_local_dtos"][0]["title_translations"]["en-GB"] = nullptr; }},
        {"plural description key only",
         [](auto& j) {
             auto& r = j["radio_local_dtos"][0];
             // Moves the value to the plural name, so the data is still there but under a key that
             // does not count as the required one.
             r["description_translations"] = r["description_translation"];
             r.erase("description_translation");
         }},
        {"dirty_analytics as number",
         [](auto& j) { j["radio_local_dtos"][0]["segment_local_dtos"][0]["dirty_analytics"] = 1; }},
        {"metadata missing album",
         [](auto& j) {
             j["radio_local_dtos"][0]["segment_local_dtos"][0]["song_local_dtos"][0]["metadata"]
                 .erase("album");
         }},
    };
    const auto good =
        nlohmann::ordered_json::parse(MixLocalDto::fromModel(*sampleMix()).toJsonText());
    for (const auto& [name, mutate] : cases) {
        // Starts again from the good record each time, so the breaks do not add up.
        auto json = good;
        mutate(json);
        EXPECT_THROW(MixLocalDto::fromJson(json), JsonReadError) << name;
    }
    // Text that is not JSON at all fails with the parser's own exception instead of JsonReadError,
    // so a caller has to expect both types.
    EXPECT_THROW(MixLocalDto::fromJsonText("{\"mix_id\":"), nlohmann::json::parse_error);
}

TEST(MixLocalDto, SimpleMixAndRadioSongs) {
    const auto first = MixLocalDto::fromModel(*sampleMix());
    // The summary takes its picture from the first radio, here radio 4.
    EXPECT_EQ(first.toSimpleMix(), (SimpleMix{-7, "Mix -7", "https://cdn.example/radio4.png"}));
    // Without a first radio there is no cover to take, so a mix with no radios throws instead of
    // giving an empty picture.
    EXPECT_THROW(MixLocalDto::fromModel(*makeMix(1, {})).toSimpleMix(), std::out_of_range);

    // Holds a radio with the same id 4 but another song, 77, to show what happens when two mixes
    // share a radio.
    const auto second =
        MixLocalDto::fromModel(*makeMix(2, {makeRadio(4, {makeSegment(9, {makeSong(77, 9)})})}));
    const auto paths = findRadioSongs({first, second}, 4);
    // Only songs 1 and 2 are returned: the first mix that holds the radio decides, and song 77 of
    // the second is not added.
    EXPECT_EQ(paths, (std::vector<std::string>{"https://cdn.example/songs/1.mp3",
                                               "https://cdn.example/songs/2.mp3"}));
    // An unknown radio gives an empty list and does not throw.
    EXPECT_TRUE(findRadioSongs({first, second}, 99).empty());
}

}  // namespace
}  // namespace melvora
