/*
 * Builds small trees of mix, radio, segment and song with the fixture helpers and checks the
 * functions that walk, total, search, copy and print them. Nodes are shared by pointer, so one
 * segment can hang in two radios, and several tests depend on telling the same object from an
 * equal copy. The later tests leave the tree and pin down the silence song, the reading of segment
 * times and the text form of locale keys. The expected values are written out by hand, so a change
 * of rounding, order or layout shows up here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "content_fixtures.hpp"
#include "features/player/domain/utils/mix_utils.hpp"

namespace melvora {
namespace {

using testing::makeMix;
using testing::makeRadio;
using testing::makeSegment;
using testing::makeSong;

TEST(ContentModel, EmptyMixHasNothing) {
    const auto mix = makeMix(1, {});
    EXPECT_TRUE(allSegments(*mix).empty());
    EXPECT_EQ(totalSongs(*mix), 0);
    EXPECT_EQ(totalHours(*mix), 0);
    EXPECT_TRUE(allSongUrls(*mix).empty());
    try {
        findSong(*mix, 1, 1);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Song not found");
    }
}

TEST(ContentModel, WalksKeepOrderAndDuplicates) {
    // One segment object is placed in both radios. The walk then meets segments 10, 20, 20, 30 and
    // songs 1, 2, 5, 5, 0, which gives the four segments and five songs expected below.
    auto shared = makeSegment(20, {makeSong(5, 20)});
    auto mix =
        makeMix(1, {makeRadio(1, {makeSegment(10, {makeSong(1, 10), makeSong(2, 10)}), shared}),
                    makeRadio(2, {shared, makeSegment(30, {makeSong(0, 30, 1)})})});
    EXPECT_EQ(allSegments(*mix).size(), 4u) << "a segment in two radios is listed twice";
    EXPECT_EQ(totalSongs(*mix), 5);
    const auto urls = allSongUrls(*mix);
    ASSERT_EQ(urls.size(), 5u);
    EXPECT_EQ(urls[0], "https://cdn.example/songs/1.mp3");
    // Song 5 is reached through radio 1 and again through radio 2, side by side in walk order.
    EXPECT_EQ(urls[2], urls[3]);
    EXPECT_EQ(allSongUrls(std::vector<MixPtr>{mix, mix}).size(), 10u);
    EXPECT_EQ(allSongUrls(*mix->radios[1]).size(), 2u);

    EXPECT_TRUE(containsSong(*mix, 0));
    EXPECT_FALSE(containsSong(*mix, std::nullopt)) << "no id never matches, not even id 0";
    EXPECT_FALSE(containsSong(*mix, 99));

    EXPECT_EQ(findSong(*mix, 5, 20), shared->songs[0]);
    // Song 5 exists, but under segment 20. The search needs both ids to match, so segment 10 gives
    // an error instead of the song.
    EXPECT_THROW(findSong(*mix, 5, 10), std::runtime_error) << "song id in another segment";
}

TEST(ContentModel, TotalHoursRoundsUp) {
    // Lengths are in seconds, and the sum is rounded up once. 1800 + 1800 + 3600 is 7200, so 2
    // hours; rounding song by song would give 3.
    const std::vector<std::pair<std::vector<std::int64_t>, std::int64_t>> cases = {
        {{10}, 1}, {{3600}, 1}, {{3600, 1}, 2}, {{1800, 1800, 3600}, 2}, {{}, 0}};
    for (const auto& [lengths, hours] : cases) {
        std::vector<SongPtr> songs;
        for (auto length : lengths) {
            songs.push_back(makeSong(1, 1, length));
        }
        EXPECT_EQ(totalHours(*makeMix(1, {makeRadio(1, {makeSegment(1, songs)})})), hours);
    }
}

TEST(ContentModel, TotalHoursOfLengthsBeyondTheIntegersSaturates) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    // The sum stops at the end of the integer range instead of wrapping round, and stays there
    // when more is added. The largest value is no multiple of 3600, hence the + 1 for rounding up;
    // for the negative end, integer division already rounds towards zero. The last row adds up to
    // exactly the largest value without passing it.
    const std::vector<std::pair<std::vector<std::int64_t>, std::int64_t>> cases = {
        {{most, most}, most / 3600 + 1},
        {{most, 1, 3600}, most / 3600 + 1},
        {{least, least}, least / 3600},
        {{most - 10, 10}, most / 3600 + 1},
    };
    for (const auto& [lengths, hours] : cases) {
        std::vector<SongPtr> songs;
        for (auto length : lengths) {
            songs.push_back(makeSong(1, 1, length));
        }
        EXPECT_EQ(totalHours(*makeMix(1, {makeRadio(1, {makeSegment(1, songs)})})), hours)
            << ::testing::PrintToString(lengths);
    }
}

TEST(ContentModel, FindRadioIdGoesByIdentity) {
    auto segment = makeSegment(7, {makeSong(1, 7)});
    auto mix = makeMix(1, {makeRadio(3, {makeSegment(6, {})}), makeRadio(4, {segment})});
    EXPECT_EQ(findRadioId(*mix, *segment), 4);
    // The copy has the same id 7 and equal songs, yet it hangs in no radio of this mix, so
    // comparing ids would wrongly find 4.
    EXPECT_EQ(findRadioId(*mix, *segment->deepCopy()), std::nullopt);
}

TEST(ContentModel, DeepCopyOwnsItsListsAndCopiesSongs) {
    auto segment = makeSegment(7, {makeSong(1, 7), makeSong(2, 7)});
    auto copy = segment->deepCopy();
    copy->songs.clear();
    EXPECT_EQ(segment->songs.size(), 2u);

    auto again = segment->deepCopy();
    ASSERT_EQ(again->songs.size(), 2u);
    EXPECT_NE(again->songs[0], segment->songs[0]) << "songs are new objects";
    EXPECT_EQ(again->songs[0]->metadata, segment->songs[0]->metadata) << "metadata is shared";
    EXPECT_EQ(again->songs[1]->id, 2);
    EXPECT_EQ(again->options, segment->options);

    // The cover is replaced while the artist and the segment id carry over.
    auto covered = addCoverUrl(*segment->songs[0], "https://cdn.example/radio.png");
    EXPECT_EQ(covered->metadata->albumPhotoUrl, "https://cdn.example/radio.png");
    EXPECT_EQ(covered->metadata->artist, "Artist 1");
    EXPECT_EQ(covered->segmentId, 7);
}

TEST(ContentModel, SilenceSongIsRecognisedByType) {
    const auto& silence = SilenceSong::instance();
    EXPECT_TRUE(silence->isSilence());
    EXPECT_EQ(silence->id, -1);
    EXPECT_EQ(silence->segmentId, -1);
    EXPECT_EQ(silence->metadata->title, "Silence");
    EXPECT_EQ(silence->metadata->albumPhotoUrl, "");
    EXPECT_FALSE(makeSong(-1, -1)->isSilence()) << "an id of -1 alone is not silence";
    // A copy of the silence song is an ordinary song, so code that tests for silence must hold the
    // instance itself.
    EXPECT_FALSE(silence->deepCopy()->isSilence());
}

TEST(ContentModel, SegmentTimes) {
    // The same text is read in two ways: the beginning drops the seconds, the end keeps them. Both
    // land on 1 January 1970 in local time.
    auto segment = makeSegment(1, {}, "08:30:45", "08:30:45");
    EXPECT_EQ(segment->beginsAt(), DateTime::local(1970, 1, 1, 8, 30));
    EXPECT_EQ(segment->finishAt(), DateTime::local(1970, 1, 1, 8, 30, 45));
    EXPECT_EQ(makeSegment(1, {}, "08", "23")->finishAt(), DateTime::local(1970, 1, 1, 23));
    EXPECT_THROW(makeSegment(1, {}, "", "")->beginsAt(), std::invalid_argument);
    // The hour needs its two digits, so "8:30" is refused just as an empty text is.
    EXPECT_THROW(makeSegment(1, {}, "8:30", "")->beginsAt(), std::invalid_argument);
}

TEST(ContentModel, LocaleKeys) {
    // A row holds the key read, the locale it gives and the key written back. Parts after the
    // second are dropped, and the old codes "iw" and "DD" stay in the locale but are written as
    // "he" and "DE".
    const std::vector<std::tuple<const char*, Locale, const char*>> cases = {
        {"es", {"es", ""}, "es-"},
        {"es-ES", {"es", "ES"}, "es-ES"},
        {"zh-Hant-TW", {"zh", "Hant"}, "zh-Hant"},
        {"pt-BR-x", {"pt", "BR"}, "pt-BR"},
        {"iw-IL", {"iw", "IL"}, "he-IL"},
        {"de-DD", {"de", "DD"}, "de-DE"},
        {"es-", {"es", ""}, "es-"},
    };
    for (const auto& [key, locale, written] : cases) {
        EXPECT_EQ(Locale::fromKey(key), locale) << key;
        EXPECT_EQ(locale.toKey(), written) << key;
        EXPECT_EQ(Locale::fromKey(locale.toKey()).toKey(), written) << "stable after a save";
    }
}

TEST(ContentModel, ToStringContentLayout) {
    auto mix =
        makeMix(3, {makeRadio(4, {makeSegment(5, {makeSong(1, 5)}, "08", "09", {"MO", "TU"}, 2)})});
    EXPECT_EQ(toStringContent(*mix),
              "\n\tMix: 3 Mix 3\n\t\tRadio: 4 Radio 4 Rrule: FREQ=DAILY\n"
              "\t\t\tSegment: 5 Segment 5 startAt: 08 endAt: 09\n"
              "\t\t\t\tSongs: 1 Options: [MO, TU] Priority: 2        \n          ");
    // Without days and priority the fixture's defaults appear: an empty list and priority 1.
    auto bare = makeMix(3, {makeRadio(4, {makeSegment(5, {})})});
    EXPECT_NE(toStringContent(*bare).find("Options: [] Priority: 1"), std::string::npos);
}

}  // namespace
}  // namespace melvora
