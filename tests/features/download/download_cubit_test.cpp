// Synchronisation of the downloads folder with a programme: two channels on the virtual
// clock, one synchronisation at a time, counts per mix, the end at an unknown URL kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/player/domain/entities/mix.hpp"
#include "features/player/domain/entities/song.hpp"
#include "tests/features/download/download_test_fixture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeFileHost;
using Fault = FakeFileHost::Fault;

// Runs a DownloadCubit over a real repository and network stack against a fake file host, with two
// independent kinds of time: network events arrive in real time, while the cubit's waits follow
// the virtual clock, which moves only when a test advances it. Tests build programmes from served
// files, start a synchronisation and compare the host's requests, the files on disk and the
// cubit's published values. A held file keeps its channel busy until it is released, which lets a
// test stop a synchronisation at a known point. Two free channels mean that no download is
// running.
class DownloadCubitTest : public testing::DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        // Virtual time runs ahead of the network here: no transfer may give up meanwhile.
        remote = std::make_shared<DownloadRemoteDatasource>(
            [] { return ServiceLocator::instance().get<QNetworkAccessManager>(); },
            [] { return ServiceLocator::instance().get<QSslConfiguration>(); }, 24h);
        // Repository and cubit are built on the remote made just above, so its 24-hour limit
        // applies to their transfers.
        repository = std::make_shared<DownloadRepositoryImpl>(remote, filesystem);
        cubit = std::make_shared<DownloadCubit>(repository);
    }
    void TearDown() override {
        // Downloads still running would outlive the host.
        for (const auto& path : held) {
            // The list also names paths that a test has released already, so a path may be
            // released twice here.
            host->release(path);
        }
        FakeFileHost::waitUntil([this] { return cubit->freeChannels() == 2; });
        // The cubit goes only after its channels are free and before the base fixture takes down
        // what the downloads use.
        cubit.reset();
        DownloadTest::TearDown();
    }

    // Builds a mix with one segment per radio, every song with length 1. Song ids count up through
    // the whole mix from a thousand times its id, so mixes with different ids do not share song
    // ids while they stay below a thousand songs.
    static MixPtr mixOf(std::int64_t id, const std::vector<std::vector<std::string>>& radios) {
        auto mix = std::make_shared<Mix>();
        mix->id = id;
        std::int64_t songId = id * 1000;
        for (const auto& urls : radios) {
            auto radio = std::make_shared<Radio>();
            // The segment takes the last id used before its own songs. For mix 1 with radios of
            // one and two songs, the segments are 1000 and 1001 and the songs 1001, then 1002 and
            // 1003. A radio without songs would leave the next one with the same segment id.
            const std::int64_t segmentId = songId;
            std::vector<SongPtr> songs;
            for (const auto& url : urls) {
                songs.push_back(std::make_shared<Song>(++songId, url, 1, 1, nullptr, segmentId));
            }
            auto segment = std::make_shared<Segment>(
                segmentId, "", "", "", std::vector<std::string>{}, 0, std::move(songs), 0, 0.0,
                std::vector<std::string>{}, false);
            radio->segments.push_back(segment);
            mix->radios.push_back(radio);
        }
        return mix;
    }

    // A mix of one segment per radio, each song a URL with its length in seconds.
    static MixPtr mixOfLengths(
        std::int64_t id,
        const std::vector<std::vector<std::pair<std::string, std::int64_t>>>& radios) {
        auto mix = std::make_shared<Mix>();
        mix->id = id;
        std::int64_t songId = id * 1000;
        for (const auto& songsOfRadio : radios) {
            auto radio = std::make_shared<Radio>();
            const std::int64_t segmentId = songId;
            std::vector<SongPtr> songs;
            for (const auto& [url, length] : songsOfRadio) {
                // Ids run as in mixOf; only the length differs, since the stored seconds are
                // summed from it.
                songs.push_back(
                    std::make_shared<Song>(++songId, url, 1, length, nullptr, segmentId));
            }
            radio->segments.push_back(std::make_shared<Segment>(
                segmentId, "", "", "", std::vector<std::string>{}, 0, std::move(songs), 0, 0.0,
                std::vector<std::string>{}, false));
            mix->radios.push_back(radio);
        }
        return mix;
    }

    // Advert ids start at 1 in each announcement, so two announcements made here repeat them.
    static Announcement announcementOf(const std::vector<std::string>& urls) {
        Announcement announcement;
        std::int64_t id = 0;
        for (const auto& url : urls) {
            Advert advert;
            advert.id = ++id;
            advert.path = url;
            announcement.adverts.push_back(advert);
        }
        return announcement;
    }

    static QByteArray hostPath(const Served& file) {
        return QByteArray::fromStdString(file.url.substr(file.url.find('/', 8)));
    }

    // Serves a file whose download stays open until its path is released, and notes the path so
    // that TearDown can release it even when a test stops early.
    Served serveHeld(int seed) {
        Served file = serve(bodyOf(seed), Fault::hold);
        held.push_back(hostPath(file));
        return file;
    }

    std::size_t getsOf(const Served& file) const {
        return host->requestCount("GET", hostPath(file));
    }

    // Both parameters are taken by value, so the coroutine frame owns them across its suspension.
    // The flag is shared because a wait that runs out of time can leave syncToEnd while the task
    // is still going. A task that throws never sets the flag.
    static QCoro::Task<> watch(QCoro::Task<> task, std::shared_ptr<bool> done) {
        co_await task;
        *done = true;
    }

    // Runs a synchronisation to its end and waits for its last downloads, moving virtual
    // time a second at a time while the synchronisation runs (it may wait for a channel).
    void syncToEnd(QCoro::Task<> sync) {
        auto done = std::make_shared<bool>(false);
        auto watcher = watch(std::move(sync), done);
        const bool ended = FakeFileHost::waitUntil(
            [&] {
                // Time stands still once the synchronisation has ended; its last downloads need
                // only network events.
                if (!*done) {
                    virtualClock().advance(1s);
                }
                // The synchronisation can end while its last files are still on their way, so its
                // end alone is not enough: both channels must be free as well.
                return *done && cubit->freeChannels() == 2;
            },
            20s);
        std::string requests;
        for (const auto& request : host->requests()) {
            requests += request.method.toStdString() + " " + request.path.toStdString() + "\n";
        }
        // A failed assertion leaves only this helper, and the calling test goes on. The message
        // therefore carries the state, the requests and the log of the moment of failure.
        ASSERT_TRUE(ended) << "free channels " << cubit->freeChannels() << ", syncing "
                           << cubit->isSyncing() << ", requests:\n"
                           << requests << logText();
    }

    // Lets real network events in without moving virtual time.
    static void settle() {
        // The condition is never met, so the wait always lasts its full 150 ms and handles events
        // meanwhile.
        FakeFileHost::waitUntil([] { return false; }, 150ms);
    }

    std::shared_ptr<DownloadCubit> cubit;
    std::vector<QByteArray> held;
};

TEST_F(DownloadCubitTest, AThirdDownloadStartsAsSoonAsAChannelFrees) {
    const Served first = serveHeld(1);
    const Served second = serveHeld(2);
    const Served third = serveHeld(3);
    // A QCoro task starts when it is called, so the downloads begin here although nothing awaits
    // the task until later.
    auto sync = cubit->sync({mixOf(7, {{first.url, second.url, third.url}})}, {});

    ASSERT_TRUE(FakeFileHost::waitUntil([&] { return host->activeGets() == 2; }));
    EXPECT_EQ(cubit->freeChannels(), 0);
    // Both channels busy: polling for seconds starts nothing more.
    virtualClock().advance(5s);
    settle();
    EXPECT_EQ(getsOf(third), 0u);

    // The channel the first download gives back goes to the third at once: virtual time
    // stands still, so no poll can be what starts it.
    host->release(hostPath(first));
    ASSERT_TRUE(FakeFileHost::waitUntil([&] { return getsOf(third) == 1; }));
    EXPECT_EQ(contentOf(first.place), first.body);
    EXPECT_EQ(cubit->freeChannels(), 0);
    // The peak over the whole test, so it also covers the handover from the first file to the
    // third.
    EXPECT_EQ(host->maxActiveGets(), 2);

    // The synchronisation ends here with the second and third files still held: it waits for a
    // free channel to start a download, not for the last downloads to finish.
    run(std::move(sync));
    host->release(hostPath(second));
    host->release(hostPath(third));
    ASSERT_TRUE(FakeFileHost::waitUntil([&] { return cubit->freeChannels() == 2; }));
    std::vector<std::string> expected = {first.relative, second.relative, third.relative};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(storedFiles(), expected);
    for (const Served* file : {&first, &second, &third}) {
        EXPECT_EQ(contentOf(file->place), file->body);
    }
    // The state follows the order of the programme, not the order in which the downloads ended.
    EXPECT_EQ(cubit->state(), (std::vector<std::string>{first.url, second.url, third.url}));
    EXPECT_FALSE(cubit->isSyncing());
}

TEST_F(DownloadCubitTest, ASecondSyncWhileOneRunsReturnsAtOnceAndDoesNothing) {
    const Served first = serveHeld(1);
    const Served second = serveHeld(2);
    const Served third = serveHeld(3);
    const Served other = serve(bodyOf(4));
    auto sync = cubit->sync({mixOf(1, {{first.url, second.url, third.url}})}, {});
    ASSERT_TRUE(FakeFileHost::waitUntil([&] { return host->activeGets() == 2; }));

    run(cubit->sync({mixOf(2, {{other.url}})}, {}));
    // The rejected call must not clear the running one's flag.
    EXPECT_TRUE(cubit->isSyncing());

    // The third file is released while both channels are still taken by the others, so the release
    // has to hold for a request that comes later.
    for (const auto& path : held) {
        host->release(path);
    }
    syncToEnd(std::move(sync));
    EXPECT_EQ(getsOf(other), 0u);
    EXPECT_EQ(cubit->state(), (std::vector<std::string>{first.url, second.url, third.url}));

    // Once it has ended, the next one runs.
    syncToEnd(cubit->sync({mixOf(2, {{other.url}})}, {}));
    // The mix is fetched only now, which shows that the earlier call was dropped and not queued.
    EXPECT_EQ(getsOf(other), 1u);
}

TEST_F(DownloadCubitTest, CountsGrowPerMixForEverySongPathOnDiskButNotForFailuresOrAdverts) {
    const Served a = serve(bodyOf(1));
    const Served b = serve(bodyOf(2));
    const Served missing = serve(bodyOf(3));
    host->serve(hostPath(missing), "<html>gone</html>");  // a wrong body: fails, not counted
    const Served gone = serve(bodyOf(6));
    host->serve(hostPath(gone), "<html>gone</html>");
    const Served present = serve(bodyOf(4));
    // Already in place before the synchronisation, so it counts without a download.
    writeFile(present.place, present.body);
    const Served ad = serve(bodyOf(5), Fault::none, ".mp3", FakeFileHost::adsHost);

    std::vector<DownloadCubit::MixDownloadCounts> published;
    auto subscription = cubit->mixDownloadCounts().listen(
        [&](const DownloadCubit::MixDownloadCounts& counts) { published.push_back(counts); });
    syncToEnd(cubit->sync({mixOf(1, {{a.url}, {b.url, missing.url}}),
                           mixOf(2, {{present.url, a.url}}), mixOf(3, {{gone.url}})},
                          {announcementOf({ad.url})}));
    drain();

    // Mix 3 has nothing on disk: it stays out of the map, which reads as 0.
    EXPECT_EQ(cubit->mixDownloadCounts().value(),
              (DownloadCubit::MixDownloadCounts{{1, 2}, {2, 2}}));
    ASSERT_FALSE(published.empty());
    EXPECT_TRUE(published.front().empty());  // the start of the synchronisation
    // The empty start, then one value per counted path: two for mix 1 (a, b) and two for mix 2
    // (present, a). The failed songs and the advert publish nothing.
    EXPECT_EQ(published.size(), 1u + 4u);
    EXPECT_EQ(contentOf(ad.place), ad.body);
    EXPECT_FALSE(std::filesystem::exists(missing.place));
    // The list names every URL in programme order, mixes before adverts, with failed ones included
    // and a URL used by two mixes repeated.
    EXPECT_EQ(cubit->state(), (std::vector<std::string>{a.url, b.url, missing.url, present.url,
                                                        a.url, gone.url, ad.url}));
}

// The time a mix plays from the disk: the lengths of its songs whose files are stored, a
// file heard in two segments once, a failed download not at all; each synchronisation
// counts again from nothing.
TEST_F(DownloadCubitTest, StoredSecondsSumTheLengthOfEachStoredFileOfAMixOnce) {
    const Served a = serve(bodyOf(1));
    const Served b = serve(bodyOf(2));
    const Served gone = serve(bodyOf(3));
    host->serve(hostPath(gone), "<html>gone</html>");
    const Served present = serve(bodyOf(4));
    writeFile(present.place, present.body);
    const std::vector<MixPtr> mixes{
        mixOfLengths(1, {{{a.url, 600}, {gone.url, 1000}}, {{b.url, 300}, {a.url, 600}}}),
        mixOfLengths(2, {{{present.url, 200}, {a.url, 600}}}),
        mixOfLengths(3, {{{gone.url, 1000}}})};
    std::vector<DownloadCubit::MixStoredSeconds> published;
    auto subscription = cubit->mixStoredSeconds().listen(
        [&](const DownloadCubit::MixStoredSeconds& stored) { published.push_back(stored); });
    // The second pass finds the files of the first on disk. Were the sums carried over, mix 1
    // would reach 1800 seconds.
    for (int sync = 0; sync < 2; ++sync) {
        SCOPED_TRACE(sync == 0 ? "downloaded" : "found on disk");
        published.clear();
        syncToEnd(cubit->sync(mixes, {}));
        drain();
        // Mix 1 has 600 for a and 300 for b, with the second a adding nothing; mix 2 has 200 +
        // 600. Mix 3 stored nothing and is absent.
        EXPECT_EQ(cubit->mixStoredSeconds().value(),
                  (DownloadCubit::MixStoredSeconds{{1, 900}, {2, 800}}));
        // Counts go by song, unlike the seconds: a stands in two segments of mix 1 and counts
        // twice, which with b makes 3.
        EXPECT_EQ(cubit->mixDownloadCounts().value(),
                  (DownloadCubit::MixDownloadCounts{{1, 3}, {2, 2}}));
        ASSERT_FALSE(published.empty());
        EXPECT_TRUE(published.front().empty()) << "the start of the synchronisation";
        // Three values for mix 1 and two for mix 2; the repeated a publishes too, though it leaves
        // the seconds at 900.
        EXPECT_EQ(published.size(), 1u + 5u) << "one value per file on disk, as the counts";
    }
}

TEST_F(DownloadCubitTest, SyncFirstDeletesTheFilesNoLongerNamed) {
    const Served kept = serve(bodyOf(1));
    writeFile(kept.place, kept.body);
    // One stray file in each folder, as the clean-up has to cover songs and adverts alike.
    writeFile(downloads() / "songs" / "unused.mp3", "old");
    writeFile(downloads() / "adverts" / "unused-ad.mp3", "old");

    syncToEnd(cubit->sync({mixOf(1, {{kept.url}})}, {}));

    EXPECT_EQ(storedFiles(), std::vector<std::string>{kept.relative});
    EXPECT_TRUE(host->requests().empty());  // present: existence is enough
}

struct UnknownKindCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique.
    const char* name;
    bool inAdverts;
    const char* log;
};

class UnknownKindTest : public DownloadCubitTest,
                        public ::testing::WithParamInterface<UnknownKindCase> {};

TEST_P(UnknownKindTest, TheSyncEndsAtTheUrlWithItsErrorLog) {
    const UnknownKindCase& c = GetParam();
    const Served before = serve(bodyOf(1));
    const Served after = serve(bodyOf(2));
    const Served ad = serve(bodyOf(3), Fault::none, ".mp3", FakeFileHost::adsHost);
    const std::string unknown = "https://cdn.melvora.test/songs/x.mp3";
    std::vector<MixPtr> mixes;
    std::vector<Announcement> announcements;
    // The unknown URL stands between two good ones, so the test can tell what came before the stop
    // from what was due after it.
    if (c.inAdverts) {
        mixes = {mixOf(1, {{before.url}})};
        announcements = {announcementOf({ad.url, unknown, after.url})};
    } else {
        mixes = {mixOf(1, {{before.url, unknown, after.url}})};
        announcements = {announcementOf({ad.url})};
    }

    syncToEnd(cubit->sync(mixes, announcements));

    EXPECT_FALSE(cubit->isSyncing());
    EXPECT_TRUE(cubit->state().empty());  // the keep-list is published only at the end
    EXPECT_EQ(getsOf(before), 1u);
    EXPECT_EQ(getsOf(after), 0u);
    // Mixes are handled before announcements: an unknown URL in a mix ends the run before any
    // advert is fetched, while one in the announcements comes after the first advert.
    EXPECT_EQ(host->requestCount("GET", hostPath(ad)), c.inAdverts ? 1u : 0u);
    const std::string log = logText();
    // The error's own text has to follow the message on the next line of the log.
    EXPECT_NE(log.find(std::string(c.log) + "\nUnknown download type"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnknownKindTest,
    ::testing::Values(
        UnknownKindCase{"InAMix", false, "It was not possible to complete the mix download sync."},
        UnknownKindCase{"InTheAnnouncements", true,
                        "It was not possible to complete the announcements download sync."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadCubitTest, RetrieveFileAndHeadGoToTheRepository) {
    const Served file = serve(bodyOf(1));
    EXPECT_EQ(run(cubit->retrieveFile(file.url)), (SourceFile{SourceType::remote, file.url}));
    writeFile(file.place, file.body);
    // The same URL now resolves to the stored file, because one exists at its place.
    EXPECT_EQ(run(cubit->retrieveFile(file.url)),
              (SourceFile{SourceType::local, pathToUtf8(file.place)}));
    EXPECT_NO_THROW(run(cubit->head(file.url)));
    EXPECT_EQ(host->requestCount("HEAD", hostPath(file)), 2u);
}

}  // namespace
}  // namespace melvora
