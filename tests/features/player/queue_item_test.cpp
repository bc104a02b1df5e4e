/*
 * Tests how songs, silence and adverts become MediaItems, how facts are read back out of those
 * items, and how lists of them are filtered and ordered. toMediaItem fills the plain fields and a
 * map of typed extras; readers such as type, priority and segmentId are then checked against that
 * map, so its keys and value kinds are a contract between writer and readers. A value of the wrong
 * kind counts as missing: flags read false, dueAt and queuedForPlayer give nothing, and segmentId
 * and announcementId throw. The list tests build their items through the same conversion.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "content_fixtures.hpp"
#include "features/advertisements/domain/entities/advert.hpp"
#include "features/advertisements/domain/entities/scheduled_advert.hpp"
#include "features/player/domain/entities/queue_item.hpp"
#include "features/player/domain/utils/media_item_extension.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

// The URL is derived from the id, so advert 31 plays ".../adverts/31.mp3". The text "About it"
// comes out as the item's album.
Advert advert(std::int64_t id, std::string name = "Spot") {
    return Advert{id,
                  "https://files.example/adverts/" + std::to_string(id) + ".mp3",
                  std::move(name),
                  "About it",
                  std::nullopt,
                  std::nullopt};
}

// The two flags stand in the opposite order to toMediaItem, which takes priority before interrupt,
// so they are swapped in the call. The announcement id is 900 + id, which keeps it distinct from
// the advert id: advert 2 gets announcement 902.
MediaItem advertItem(std::int64_t id, bool interrupt, bool priority, std::string name = "Spot") {
    return toMediaItem(advert(id, std::move(name)), 900 + id, priority, interrupt);
}

TEST(QueueItemTest, SongBecomesAnItemWithItsDataAndSegment) {
    const auto song = std::make_shared<Song>(
        123, "https://cdn.example/songs/123.mp3", 5000, 195,
        std::make_shared<const SongMetadata>(
            SongMetadata{"Singer", "A Title", "An Album", "https://cdn.example/cover 1.png"}),
        77);
    const MediaItem item = toMediaItem(*song);
    EXPECT_EQ(item.id, "123");
    EXPECT_EQ(item.title, "A Title");
    EXPECT_EQ(item.album, "An Album");
    EXPECT_EQ(item.artist, "Singer");
    // The length of 195 is in seconds: 3 * 60 + 15.
    EXPECT_EQ(item.duration, 3min + 15s);
    // The space in the photo URL's path is percent-encoded rather than making the URL invalid.
    EXPECT_EQ(item.artUri, "https://cdn.example/cover%201.png");
    EXPECT_TRUE(item.playable);
    // The whole map is compared, so an added, missing or differently typed extra fails here. A
    // song states "advert" as false but has no "silence" key, and the ids must be 64-bit integers.
    EXPECT_EQ(item.extras,
              (MediaItemExtras{{"url", std::string("https://cdn.example/songs/123.mp3")},
                               {"advert", false},
                               {"isSong", true},
                               {"segmentId", std::int64_t{77}},
                               {"songId", std::int64_t{123}}}));

    EXPECT_TRUE(isSong(item));
    EXPECT_FALSE(isAdvert(item));
    EXPECT_FALSE(isSilence(item));
    EXPECT_EQ(type(item), "song");
    EXPECT_EQ(segmentId(item), 77);
    // The leading space is part of the expected text.
    EXPECT_EQ(songDescription(item), " id: 123 Segment id: 77 Title: A Title");
    EXPECT_FALSE(priority(item));
    EXPECT_FALSE(shouldInterrupt(item));
    // A song has no "announcementId" extra, and the reader throws instead of returning a default.
    EXPECT_THROW(announcementId(item), std::runtime_error);
}

TEST(QueueItemTest, ArtUriOnlyWhenThePhotoUrlParses) {
    // The rejected URLs are an empty text, a space inside the host, an unclosed IPv6 bracket, a
    // port above 65535 and a text without a scheme. A space in the path is different: it is
    // encoded and accepted, as the song test above shows.
    const struct {
        const char* url;
        std::optional<std::string> artUri;
    } cases[] = {
        {"https://cdn.example/cover.png", "https://cdn.example/cover.png"},
        {"", std::nullopt},
        {"http://exa mple.com/a.png", std::nullopt},
        {"http://[::1/a.png", std::nullopt},
        {"http://host:99999/a.png", std::nullopt},
        {"::::", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Song song(1, "https://cdn.example/1.mp3", 1, 10,
                        std::make_shared<const SongMetadata>(SongMetadata{"a", "t", "b", c.url}),
                        2);
        const MediaItem item = toMediaItem(song);
        EXPECT_EQ(item.artUri, c.artUri);
        EXPECT_EQ(item.title, "t") << "the item is built all the same";
    }
}

// Durations are held in microseconds, so a length in seconds is multiplied by 1,000,000 and must
// still fit in 64 bits. The largest that fits is 9223372036854775807 / 1000000 = 9223372036854
// seconds; one second more would overflow and gives no duration. Zero is a real duration, while
// negative lengths give none.
TEST(QueueItemTest, LengthsWithoutAMeaningfulDurationGiveNone) {
    const struct {
        std::int64_t length;
        std::optional<std::chrono::microseconds> duration;
    } cases[] = {
        {0, 0s},
        {1, 1s},
        {-1, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {std::numeric_limits<std::int64_t>::max() / 1'000'000,
         std::chrono::seconds(std::numeric_limits<std::int64_t>::max() / 1'000'000)},
        {std::numeric_limits<std::int64_t>::max() / 1'000'000 + 1, std::nullopt},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(toMediaItem(*testing::makeSong(5, 6, c.length)).duration, c.duration);
    }
}

TEST(QueueItemTest, SongIdsOfAnySizeAreWrittenInDecimal) {
    // An id this large would lose digits if it passed through a double, so the exact text shows
    // that it stays an integer all the way.
    const auto largest = std::numeric_limits<std::int64_t>::max();
    const MediaItem item = toMediaItem(*testing::makeSong(largest, -4));
    EXPECT_EQ(item.id, "9223372036854775807");
    EXPECT_EQ(segmentId(item), -4);
    EXPECT_EQ(toMediaItem(*testing::makeSong(-12, 1)).id, "-12");
}

TEST(QueueItemTest, SilenceSongBecomesTheSilenceItem) {
    const MediaItem item = toMediaItem(*SilenceSong::instance());
    EXPECT_EQ(item, SilenceMediaItem::create());
    // A song with id 1 would have the same item id, so silence has to be recognised by its
    // "silence" extra and not by its id.
    EXPECT_EQ(item.id, "1");
    EXPECT_EQ(std::stoll(item.id), 1) << "a reader taking the id as song id reads 1";
    EXPECT_EQ(item.title, "Silence");
    EXPECT_EQ(item.album, "Silence");
    EXPECT_EQ(item.artist, "Silence");
    EXPECT_EQ(item.duration, 30s);
    EXPECT_FALSE(item.artUri);
    EXPECT_TRUE(item.playable);
    // Neither "advert" nor "isSong" is present, so the false results below also show that a
    // missing flag reads as false.
    EXPECT_EQ(item.extras,
              (MediaItemExtras{{"silence", true},
                               {"url", std::string("assets/audio/30-seconds-of-silence.mp3")}}));

    EXPECT_TRUE(isSilence(item));
    EXPECT_FALSE(isSong(item));
    EXPECT_FALSE(isAdvert(item));
    EXPECT_EQ(type(item), "silence");
    // The description with ids is for songs; other items are described by their title, which is
    // why this works without a segment id.
    EXPECT_EQ(songDescription(item), "Silence");
    EXPECT_THROW(segmentId(item), std::runtime_error);
}

TEST(QueueItemTest, AdvertBecomesAnItemWithItsAnnouncement) {
    // After the advert come the announcement id, priority and interrupt. The two booleans differ
    // so that swapping them would fail the checks below.
    const MediaItem item = toMediaItem(advert(31, "Spring sale"), 4, true, false);
    EXPECT_EQ(item.id, "31");
    EXPECT_EQ(item.title, "Spring sale");
    EXPECT_EQ(item.album, "About it");
    EXPECT_EQ(item.artist, "Advert");
    // Adverts get no duration here, whereas a song of length 0 gets a duration of zero.
    EXPECT_FALSE(item.duration);
    EXPECT_FALSE(item.artUri);
    EXPECT_TRUE(item.playable);
    EXPECT_EQ(item.extras,
              (MediaItemExtras{{"url", std::string("https://files.example/adverts/31.mp3")},
                               {"advert", true},
                               {"announcementId", std::int64_t{4}},
                               {"priorityAdvert", true},
                               {"interrupt", false}}));

    EXPECT_TRUE(isAdvert(item));
    EXPECT_FALSE(isSong(item));
    EXPECT_EQ(type(item), "advert");
    EXPECT_EQ(announcementId(item), 4);
    EXPECT_TRUE(priority(item));
    EXPECT_FALSE(shouldInterrupt(item));
    EXPECT_EQ(songDescription(item), "Spring sale");
    // The reverse flag combination, so that interrupt is seen to be true independently of
    // priority.
    EXPECT_TRUE(shouldInterrupt(toMediaItem(advert(31), -1, false, true)));
}

TEST(QueueItemTest, AScheduledAdvertsItemRecordsItsMinute) {
    const DateTime minute = DateTime::local(2026, 5, 1, 10, 15);
    const ScheduledAdvert scheduled{.advert = advert(31),
                                    .dateTime = minute,
                                    .shouldInterrupt = true,
                                    .priority = false,
                                    .announcementId = 4};
    MediaItem item = scheduled.mediaItem();
    EXPECT_EQ(dueAt(item), minute);
    // The minute is stored as an integer count of microseconds since the epoch, and dueAt turns it
    // back into an equal DateTime.
    EXPECT_EQ(item.extras.at("dueAt"), MediaItemExtra(minute.microsecondsSinceEpoch()));
    EXPECT_EQ(announcementId(item), 4);
    EXPECT_EQ(queuedForPlayer(item), nullptr) << "not queued yet";
    // mediaItem() does not write "playerId"; it is added to the extras afterwards, and
    // queuedForPlayer then finds it.
    item.extras.insert_or_assign("playerId", std::string("zone-7"));
    // ASSERT rather than EXPECT, because the next line dereferences the pointer and must not run
    // when it is null.
    ASSERT_NE(queuedForPlayer(item), nullptr);
    EXPECT_EQ(*queuedForPlayer(item), "zone-7");

    // Items that record neither, or the wrong kind of value.
    MediaItem plain = advertItem(31, true, false);
    EXPECT_FALSE(dueAt(plain));
    // A text under "dueAt" and a boolean under "playerId" are treated as absent. These two readers
    // do not throw, unlike segmentId and announcementId.
    plain.extras.insert_or_assign("dueAt", std::string("2026-05-01 10:15"));
    plain.extras.insert_or_assign("playerId", true);
    EXPECT_FALSE(dueAt(plain));
    EXPECT_EQ(queuedForPlayer(plain), nullptr);
}

// A flag counts when it holds the boolean true; the number 1 and the text "true" do not. When
// several kinds are flagged, type picks advert first, then silence, then song. The priority and
// interrupt flags are read without checking that the item is an advert.
TEST(QueueItemTest, FlagsReadOnlyTrueBooleans) {
    const struct {
        const char* name;
        MediaItemExtras extras;
        std::string type;
        bool priority;
        bool interrupt;
    } cases[] = {
        {"no flags", {}, "unknown type", false, false},
        {"only a url", {{"url", std::string("x")}}, "unknown type", false, false},
        {"flags false",
         {{"advert", false},
          {"silence", false},
          {"isSong", false},
          {"priorityAdvert", false},
          {"interrupt", false}},
         "unknown type",
         false,
         false},
        {"flags as numbers",
         {{"advert", std::int64_t{1}},
          {"isSong", 1.0},
          {"priorityAdvert", std::int64_t{1}},
          {"interrupt", std::int64_t{1}}},
         "unknown type",
         false,
         false},
        {"flags as texts",
         {{"advert", std::string("true")},
          {"silence", std::string("true")},
          {"interrupt", std::string("true")}},
         "unknown type",
         false,
         false},
        {"advert wins over silence and song",
         {{"advert", true}, {"silence", true}, {"isSong", true}},
         "advert",
         false,
         false},
        {"silence wins over song", {{"silence", true}, {"isSong", true}}, "silence", false, false},
        {"flags of an advert on anything",
         {{"priorityAdvert", true}, {"interrupt", true}},
         "unknown type",
         true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaItem item;
        item.id = "5";
        item.title = "Item";
        item.extras = c.extras;
        EXPECT_EQ(type(item), c.type);
        EXPECT_EQ(priority(item), c.priority);
        EXPECT_EQ(shouldInterrupt(item), c.interrupt);
        // songDescription needs a segment id for a song and throws without one. No case here
        // supplies it, so songs are skipped.
        if (!isSong(item)) {
            EXPECT_EQ(songDescription(item), "Item");
        }
    }
}

TEST(QueueItemTest, IntegerReadersNeedTheirInteger) {
    MediaItem item;
    item.id = "8";
    // The text "3" and the double 2.0 look like integers but are not converted, so both readers
    // throw until real 64-bit integers replace them below.
    item.extras = {{"isSong", true}, {"segmentId", std::string("3")}, {"announcementId", 2.0}};
    EXPECT_THROW(segmentId(item), std::runtime_error);
    EXPECT_THROW(songDescription(item), std::runtime_error) << "a song without its segment";
    EXPECT_THROW(announcementId(item), std::runtime_error);
    item.extras["segmentId"] = std::int64_t{-3};
    item.extras["announcementId"] = std::int64_t{2};
    EXPECT_EQ(segmentId(item), -3);
    EXPECT_EQ(announcementId(item), 2);
}

// Reduces items to their titles, since several tests repeat ids on purpose and the title is what
// tells such items apart.
std::vector<std::string> titles(const std::vector<MediaItem>& items) {
    std::vector<std::string> names;
    for (const MediaItem& item : items) {
        names.push_back(item.title);
    }
    return names;
}

// The list is changed in place. Adverts with the same id are all kept, unlike in
// orderByShouldInterruptAndPriority, which drops repeats.
TEST(QueueItemListTest, RemoveNonAdvertItemsKeepsTheAdvertsInOrder) {
    std::vector<MediaItem> items = {
        toMediaItem(*testing::makeSong(1, 1)),
        advertItem(2, false, false, "a"),
        SilenceMediaItem::create(),
        advertItem(3, true, true, "b"),
        toMediaItem(*testing::makeSong(4, 1)),
        advertItem(2, false, false, "c"),
    };
    removeNonAdvertItems(items);
    EXPECT_EQ(titles(items), (std::vector<std::string>{"a", "b", "c"})) << "duplicates stay";

    // A list without adverts ends up empty, and an already empty list is accepted.
    std::vector<MediaItem> none = {SilenceMediaItem::create(),
                                   toMediaItem(*testing::makeSong(1, 1))};
    removeNonAdvertItems(none);
    EXPECT_TRUE(none.empty());
    std::vector<MediaItem> empty;
    removeNonAdvertItems(empty);
    EXPECT_TRUE(empty.empty());
}

// Items with an id seen earlier are dropped, then the rest are ranked: interrupting with priority,
// interrupting, priority alone, neither. Interrupt outweighs priority, so "i3" comes before "wp1".
// In the first case "A again" goes as a repeat of id 1, leaving A, B, C, which are ranked C, B, A.
// The repeat is dropped before flags matter: "second" has both flags and still loses to "first".
// Ids are compared across kinds, so advert 5 displaces song 5.
TEST(QueueItemListTest, OrderPutsInterruptingThenPriorityFirstAndKeepsTies) {
    const struct {
        const char* name;
        std::vector<MediaItem> items;
        std::vector<std::string> expected;
    } cases[] = {
        {"waiting A, interrupting B, interrupting prioritised C, A again",
         {advertItem(1, false, false, "A"), advertItem(2, true, false, "B"),
          advertItem(3, true, true, "C"), advertItem(1, false, false, "A again")},
         {"C", "B", "A"}},
        {"a duplicate keeps the first, whatever its flags",
         {advertItem(1, false, false, "first"), advertItem(1, true, true, "second")},
         {"first"}},
        {"ties keep their order",
         {advertItem(1, true, false, "i1"), advertItem(2, false, true, "wp1"),
          advertItem(3, true, false, "i2"), advertItem(4, false, false, "w1"),
          advertItem(5, false, true, "wp2"), advertItem(6, true, true, "ip1"),
          advertItem(7, false, false, "w2"), advertItem(8, true, false, "i3"),
          advertItem(9, true, true, "ip2")},
         {"ip1", "ip2", "i1", "i2", "i3", "wp1", "wp2", "w1", "w2"}},
        {"non-adverts count as waiting without priority",
         {toMediaItem(*testing::makeSong(5, 1)), advertItem(6, false, true, "wp")},
         {"wp", "Title 5"}},
        {"an advert and a song of the same id: the first wins",
         {advertItem(5, true, true, "advert 5"), toMediaItem(*testing::makeSong(5, 1))},
         {"advert 5"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy is taken before the call so the input can be compared with its earlier state
        // afterwards.
        const std::vector<MediaItem> before = c.items;
        EXPECT_EQ(titles(orderByShouldInterruptAndPriority(c.items)), c.expected);
        EXPECT_EQ(c.items, before) << "a new list; the given one is unchanged";
    }
}

}  // namespace
}  // namespace melvora
