// The shared zone fixture keeps its promises: answers that read, references that resolve,
// files named by the digest of their bodies.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <set>

#include "features/advertisements/data/dtos/announcement_dto.hpp"
#include "features/player/data/dtos/mix_dto.hpp"
#include "features/player/data/mappers/mix_mapper.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_zone.hpp"

namespace melvora {
namespace {

using testing::FakeZone;

class FakeZoneTest : public testing::EventLoopTest {};

// Follows the path a client would take: radios, then the segments of each radio, then the songs
// those segments name, and finally the mapping into mixes.
std::vector<MixPtr> mapped(const FakeZone& zone) {
    std::vector<RadioDatumDto> radios = RadioDto::fromJsonText(zone.radiosBody()).data;
    std::vector<SegmentDatumDto> segments;
    std::vector<std::int64_t> songIds;
    for (const auto& radio : radios) {
        // The loop runs over a member of a temporary, and binding to that member keeps the whole
        // temporary alive until the loop ends.
        for (auto& segment : SegmentDto::fromJsonText(zone.segmentsBody(radio.id)).data) {
            // The ids must be copied before the segment is moved from on the next line. A song
            // used by several segments is asked for more than once.
            songIds.insert(songIds.end(), segment.songIds.begin(), segment.songIds.end());
            segments.push_back(std::move(segment));
        }
    }
    return MixMapper(MixDto::fromJsonText(zone.mixesBody()), radios, segments,
                     SongDto::fromJsonText(zone.songsBody(songIds)).data)
        .fromDto();
}

TEST_F(FakeZoneTest, EveryZoneMapsCompletelyAndNamesItsFilesByDigest) {
    struct Case {
        const char* name;
        FakeZone zone;
        std::size_t mixes;
        std::int64_t distinctSongs;
    };
    const std::vector<Case> cases{
        {"standard", FakeZone::standard(), 3, 300},
        {"generated",
         FakeZone::generated(
             {.mixes = 2, .radios = 3, .segments = 7, .songs = 50, .fileBytes = 64}),
         2, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mixes = mapped(c.zone);
        ASSERT_EQ(mixes.size(), c.mixes);  // no mix left out: every reference resolves
        // A set, because a song may appear in several segments or mixes; the expected count is of
        // distinct files.
        std::set<std::string> urls;
        for (const auto& mix : mixes) {
            for (const auto& url : allSongUrls(*mix)) {
                urls.insert(url);
            }
        }
        EXPECT_EQ(static_cast<std::int64_t>(urls.size()), c.distinctSongs);
        std::set<std::string> served;
        for (const auto& file : c.zone.files) {
            const QByteArray digest =
                QCryptographicHash::hash(file.body, QCryptographicHash::Sha1).toHex();
            // Splitting "/songs/x.mp3" at the slashes gives an empty part, "songs" and "x.mp3", so
            // part 1 is the folder. The file name must be the SHA-1 of the body in lower-case hex,
            // so altered contents need a new name.
            EXPECT_EQ(file.path, "/" + file.path.split('/').at(1) + "/" + digest + ".mp3");
            EXPECT_EQ(file.url, "https://" + file.host.toStdString() + file.path.toStdString());
            served.insert(file.url);
        }
        // Checked in one direction only: each song must be served, but the zone may serve further
        // files, such as adverts.
        for (const auto& url : urls) {
            EXPECT_TRUE(served.contains(url)) << url;
        }
    }
}

TEST_F(FakeZoneTest, StandardAnnouncementsReadAndNameServedAdverts) {
    const FakeZone zone = FakeZone::standard();
    const auto announcements = AnnouncementResponseDto::fromJsonText(zone.announcementsBody());
    ASSERT_EQ(announcements.data.size(), 2u);
    std::size_t adverts = 0;
    for (const auto& announcement : announcements.data) {
        for (const auto& advert : announcement.adverts) {
            // Counting guards against a silent pass: with empty advert lists the inner check would
            // never run. The total of 3 is spread over the two announcements.
            ++adverts;
            EXPECT_TRUE(std::any_of(zone.files.begin(), zone.files.end(),
                                    [&](const FakeZone::File& f) { return f.url == advert.path; }))
                << advert.path;
        }
    }
    EXPECT_EQ(adverts, 3u);
}

}  // namespace
}  // namespace melvora
