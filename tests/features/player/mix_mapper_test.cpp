// Joining the flat content lists into mixes: every rule and default, and references that
// lead nowhere.

#include <gtest/gtest.h>

#include "features/player/data/mappers/mix_mapper.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

// A mix's reference to a radio. The rule and the weight belong to this reference and not to the
// radio record, so two mixes may play one radio differently.
RadioMixDatumDto entry(std::int64_t radioId, std::string rrule = "", std::int64_t weight = 50) {
    return {radioId, std::move(rrule), weight};
}

MixDatumDto mix(std::int64_t id, std::vector<RadioMixDatumDto> entries) {
    return {id, "Mix " + std::to_string(id), std::move(entries)};
}

// The cover is derived from the id so a test can tell which radio a song's picture came from. The
// description key has a third part, "pt-BR-x", which the lookup by language and country must still
// find.
RadioDatumDto radio(std::int64_t id, std::vector<std::int64_t> segmentIds,
                    std::int64_t removedCount = 0) {
    return {id,
            "Radio " + std::to_string(id),
            {{"es", "Radio"}, {"en-US", "Station"}},
            "Description",
            {{"pt-BR-x", "Descrição"}},
            "https://covers.example/" + std::to_string(id) + ".png",
            std::move(segmentIds),
            removedCount};
}

// The size of 77 has nothing to do with the number of song ids passed in, so a mapper that counted
// songs instead of copying the field would be caught.
SegmentDatumDto segment(std::int64_t id, std::vector<std::int64_t> songIds) {
    SegmentDatumDto s;
    s.id = id;
    s.description = "Segment " + std::to_string(id);
    s.startAt = "08:00";
    s.endAt = "14:00";
    s.priority = 2;
    s.days = {"MO", "SA"};
    s.songIds = std::move(songIds);
    s.size = 77;
    s.length = 3600.5;
    s.artists = {"A"};
    s.dirtyAnalytics = true;
    return s;
}

// The size follows the id, so song 102 has 1102. The album picture is the same fixed one for every
// song and should not show up in a built mix, where the radio's cover takes its place.
SongDatumDto song(std::int64_t id) {
    return {id,
            "https://music.example/" + std::to_string(id) + ".mp3",
            1000 + id,
            180,
            {"Artist", "Title " + std::to_string(id), "Album", "https://albums.example/a.png"}};
}

class MixMapperTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        // mappingErrors() reads the log back, so the file logger is switched on before any mapping
        // is done.
        useFileLogger();
    }
    // Counts the mixes reported as left out since the test began. The total keeps growing, so a
    // test that maps several times has to compare two readings.
    std::size_t mappingErrors() const {
        std::size_t count = 0;
        for (const auto& line : logLines()) {
            // Searching backwards from position 0 matches only at the start of the line, so the
            // text "[ERROR]" further inside a message does not count.
            if (line.rfind("[ERROR]", 0) == 0 &&
                line.find("There was an error mapping the list of mixes: ") != std::string::npos) {
                ++count;
            }
        }
        return count;
    }
};

TEST_F(MixMapperTest, BuildsTheTreeWithEveryFieldInServerOrder) {
    MixDto mixes{{mix(10, {entry(2, "FREQ=DAILY", 60), entry(1, "", 40)})}};
    // The flat lists are given in a different order from the references: radios as 1, 2 while the
    // mix names 2, 1, and segments as 22, 21 while radio 2 names 21, 22. The tree must follow the
    // references.
    const auto built = MixMapper(mixes, {radio(1, {11}), radio(2, {21, 22}, -3)},
                                 {segment(22, {}), segment(21, {102, 101}), segment(11, {101})},
                                 {song(101), song(102)})
                           .fromDto();
    ASSERT_EQ(built.size(), 1u);
    const Mix& m = *built[0];
    EXPECT_EQ(m.id, 10);
    EXPECT_EQ(m.title, "Mix 10");
    ASSERT_EQ(m.radios.size(), 2u);
    const Radio& r = *m.radios[0];
    EXPECT_EQ(r.id, 2);
    EXPECT_EQ(r.rrule, "FREQ=DAILY");
    EXPECT_EQ(r.mixPercentage, 60);
    EXPECT_EQ(r.removedCount, -3);
    EXPECT_EQ(r.cover, "https://covers.example/2.png");
    EXPECT_EQ(r.titleTranslations.get({"en", "US"}), "Station");
    EXPECT_EQ(r.titleTranslations.get({"es", ""}), "Radio");
    EXPECT_EQ(r.descriptionTranslations.get({"pt", "BR"}), "Descrição");
    ASSERT_EQ(r.segments.size(), 2u);
    const Segment& s = *r.segments[0];
    EXPECT_EQ(s.id, 21);
    EXPECT_EQ(s.options, (std::vector<std::string>{"MO", "SA"}));
    EXPECT_EQ(s.priority, 2);
    EXPECT_EQ(s.size, 77);
    EXPECT_DOUBLE_EQ(s.length, 3600.5);
    EXPECT_TRUE(s.dirtyAnalytics);
    ASSERT_EQ(s.songs.size(), 2u);
    EXPECT_EQ(s.songs[0]->id, 102);
    // A song record does not say which segment it belongs to; the mapper fills this in from the
    // segment that lists it.
    EXPECT_EQ(s.songs[0]->segmentId, 21);
    EXPECT_EQ(s.songs[0]->size, 1102);
    EXPECT_EQ(s.songs[0]->metadata->title, "Title 102");
    // The radio's cover replaces the album picture sent with the song.
    EXPECT_EQ(s.songs[0]->metadata->albumPhotoUrl, "https://covers.example/2.png");
    // Segment 22 lists no songs and is kept as an empty segment instead of being dropped.
    EXPECT_TRUE(r.segments[1]->songs.empty());
    EXPECT_EQ(m.radios[1]->rrule, "");
    EXPECT_EQ(m.radios[1]->mixPercentage, 40);
    // The same server song reached through two segments is two objects.
    EXPECT_EQ(m.radios[1]->segments[0]->songs[0]->segmentId, 11);
    // Song 101 stands in segment 21 of radio 2 and in segment 11 of radio 1. One shared object
    // could not hold both segment ids.
    EXPECT_NE(m.radios[1]->segments[0]->songs[0], s.songs[1]);
    EXPECT_EQ(mappingErrors(), 0u);
}

TEST_F(MixMapperTest, SharedSegmentTakesTheCoverOfTheFirstRadioListingIt) {
    // Radio 2 comes first in the radios answer, so both radios show its cover for the
    // shared segment, whichever order the mix lists them in.
    const auto built =
        MixMapper(MixDto{{mix(1, {entry(1), entry(2)})}}, {radio(2, {5}), radio(1, {6, 5})},
                  {segment(5, {100}), segment(6, {100})}, {song(100)})
            .fromDto();
    ASSERT_EQ(built.size(), 1u);
    const auto& radios = built[0]->radios;
    // Segment 5 is seen here under radio 1, yet shows the cover of radio 2, because radio 2 is the
    // first record that lists it.
    EXPECT_EQ(radios[0]->segments[1]->songs[0]->metadata->albumPhotoUrl,
              "https://covers.example/2.png");
    // Segment 6 is listed by radio 1 alone and so keeps that radio's own cover.
    EXPECT_EQ(radios[0]->segments[0]->songs[0]->metadata->albumPhotoUrl,
              "https://covers.example/1.png");
    EXPECT_EQ(radios[1]->segments[0]->songs[0]->metadata->albumPhotoUrl,
              "https://covers.example/2.png");
    // Each occurrence is its own object: the predictor finds segments by identity.
    EXPECT_NE(radios[0]->segments[1], radios[1]->segments[0]);
}

TEST_F(MixMapperTest, DanglingAndDuplicatedIdsFollowTheFirstRecordRule) {
    struct Case {
        const char* name;
        std::vector<RadioDatumDto> radios;
        std::vector<SegmentDatumDto> segments;
        std::vector<SongDatumDto> songs;
        // Mix 1 names radio 1, mix 2 names radio 2 (segment 20, song 200).
        std::vector<std::int64_t> builtMixes;
        // Null where the list of built ids already says everything about the case.
        std::function<void(const std::vector<MixPtr>&)> check;
    };
    // Gives mix 2 an intact radio in most cases, so they also show that a broken mix 1 does not
    // take its neighbour down with it.
    const auto complete2 = [] { return radio(2, {20}); };
    const std::vector<Case> cases{
        {"radio missing", {complete2()}, {segment(20, {200})}, {song(200)}, {2}, nullptr},
        {"segment missing",
         {radio(1, {10, 11}), complete2()},
         {segment(10, {100}), segment(20, {200})},
         {song(100), song(200)},
         {2},
         nullptr},
        {"song missing",
         {radio(1, {10}), complete2()},
         {segment(10, {100, 101}), segment(20, {200})},
         {song(100), song(200)},
         {2},
         nullptr},
        {"everything missing", {}, {}, {}, {}, nullptr},
        {"duplicate radio records: the first wins",
         {radio(1, {10}), radio(1, {11}), complete2()},
         {segment(10, {100}), segment(11, {101}), segment(20, {200})},
         {song(100), song(101), song(200)},
         {1, 2},
         [](const std::vector<MixPtr>& built) {
             // Segment 10 comes from the first record of radio 1; the second record, naming
             // segment 11, is not used.
             EXPECT_EQ(built[0]->radios[0]->segments[0]->id, 10);
         }},
        {"duplicate segment and song records: the first wins",
         {radio(1, {10}), complete2()},
         {segment(10, {100}), segment(10, {101}), segment(20, {200})},
         {song(100), SongDatumDto{100, "https://other/100.mp3", 1, 1, {}}, song(101), song(200)},
         {1, 2},
         [](const std::vector<MixPtr>& built) {
             const auto& songs = built[0]->radios[0]->segments[0]->songs;
             // Fatal, as the next lines read the first song. The path then shows that the first of
             // the two records for song 100 was taken.
             ASSERT_EQ(songs.size(), 1u);
             EXPECT_EQ(songs[0]->id, 100);
             EXPECT_EQ(songs[0]->path, "https://music.example/100.mp3");
         }},
        {"ids repeated inside lists are kept",
         {radio(1, {10, 10}), complete2()},
         {segment(10, {100, 100}), segment(20, {200})},
         {song(100), song(200)},
         {1, 2},
         [](const std::vector<MixPtr>& built) {
             // Segment 10 is listed twice and lists song 100 twice, so 2 x 2 gives four songs;
             // repeats are not merged.
             EXPECT_EQ(totalSongs(*built[0]), 4);
             EXPECT_NE(built[0]->radios[0]->segments[0], built[0]->radios[0]->segments[1]);
         }},
        {"records no mix reaches are ignored",
         {radio(9, {90}), radio(1, {10}), complete2()},
         {segment(90, {999}), segment(10, {100}), segment(20, {200})},
         {song(100), song(200)},
         {1, 2},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by all the cases, so only the growth during this case is compared.
        const std::size_t errorsBefore = mappingErrors();
        const auto built = MixMapper(MixDto{{mix(1, {entry(1)}), mix(2, {entry(2)})}}, c.radios,
                                     c.segments, c.songs)
                               .fromDto();
        std::vector<std::int64_t> ids;
        for (const auto& m : built) {
            ids.push_back(m->id);
        }
        EXPECT_EQ(ids, c.builtMixes);
        // Two mixes go in and each one left out logs one error: {2} means one error, and an empty
        // result means two.
        EXPECT_EQ(mappingErrors() - errorsBefore, 2 - c.builtMixes.size());
        if (c.check) {
            c.check(built);
        }
    }
}

TEST_F(MixMapperTest, ALeftOutMixIsLoggedWithItsIdAndTheMissingReference) {
    // Everything resolves down to segment 30, whose song 300 has no record, so the missing
    // reference lies at the deepest level.
    const auto built =
        MixMapper(MixDto{{mix(7, {entry(3)})}}, {radio(3, {30})}, {segment(30, {300})}, {})
            .fromDto();
    EXPECT_TRUE(built.empty());
    bool found = false;
    for (const auto& line : logLines()) {
        // The mix id and the missing song id must stand in the same line, otherwise the entry
        // would not say which reference broke which mix.
        found = found || (line.find("There was an error mapping the list of mixes: 7, ") !=
                              std::string::npos &&
                          line.find("300") != std::string::npos);
    }
    EXPECT_TRUE(found) << logText();
}

TEST_F(MixMapperTest, EmptyListsBuildEmptyThings) {
    const auto built =
        MixMapper(MixDto{{mix(1, {}), mix(2, {entry(2)})}}, {radio(2, {})}, {}, {}).fromDto();
    // A list that is empty is not a broken reference: a mix without radios and a radio without
    // segments are both built.
    ASSERT_EQ(built.size(), 2u);
    EXPECT_TRUE(built[0]->radios.empty());
    EXPECT_TRUE(built[1]->radios[0]->segments.empty());
    // No mixes in the answer gives an empty result and not a failure.
    EXPECT_TRUE(MixMapper(MixDto{}, {}, {}, {}).fromDto().empty());
}

}  // namespace
}  // namespace melvora
