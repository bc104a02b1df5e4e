// The state of the playing mix: selection, listing, the sync that keeps the selection, and
// the failures the start-up sequence and the library page see.

#include <gtest/gtest.h>

#include "features/player/domain/utils/mix_utils.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/failures/failures.hpp"
#include "tests/features/player/content_sync_fixture.hpp"

namespace melvora {
namespace {

using testing::FakeApiServer;
using testing::FakeZone;

// Records the mixes the cubit publishes from before the test body starts, so a test can check how
// often and in what order a selection was announced, not just which mix is current at the end.
class MixCubitTest : public testing::ContentSyncTest {
protected:
    void SetUp() override {
        ContentSyncTest::SetUp();
        // Subscribes only after the base set-up has run, because cubit is inherited from that
        // class.
        subscription = cubit->listen([this](const MixPtr& mix) { published.push_back(mix); });
    }
    void TearDown() override {
        // The callback captures this and appends to published, so the subscription is given up
        // before the base class takes down its own state.
        subscription = {};
        ContentSyncTest::TearDown();
    }
    // Drains first, so that waiting notifications are in published before the ids are copied. A
    // null mix is listed as -1. The record is not cleared between calls, so each result covers the
    // whole test so far.
    std::vector<std::int64_t> publishedIds() {
        drain();
        std::vector<std::int64_t> ids;
        for (const auto& mix : published) {
            ids.push_back(mix ? mix->id : -1);
        }
        return ids;
    }

    // Declared before published and therefore destroyed after it, so the reset in TearDown is what
    // keeps the callback from outliving the vector it fills.
    Subscription subscription;
    std::vector<MixPtr> published;
};

TEST_F(MixCubitTest, InitializeSelectsTheFirstMixInTextOrder) {
    FakeZone::standard().install(*server);
    EXPECT_EQ(cubit->currentMix(), nullptr);
    // Asking about songs with no mix selected is a usage error and throws, while the question
    // about mixes below simply answers false.
    EXPECT_THROW((void)cubit->hasSongs(), std::logic_error);
    // False although the server already offers mixes: before a sync nothing is stored, and the
    // question itself does not count what the server has.
    EXPECT_FALSE(run(cubit->hasMixes()));

    const MixPtr mix = run(cubit->initializeMix());

    ASSERT_TRUE(mix);
    EXPECT_EQ(mix->id, 10);  // "10" sorts before "12" and "9"
    // Compares pointers: the caller gets the very object that became the current mix.
    EXPECT_EQ(cubit->currentMix(), mix);
    EXPECT_TRUE(cubit->hasSongs());
    EXPECT_TRUE(run(cubit->hasMixes()));
    EXPECT_EQ(publishedIds(), (std::vector<std::int64_t>{10}));
}

TEST_F(MixCubitTest, EverySelectionPublishesAFreshMixEvenOfTheSameId) {
    FakeZone::standard().install(*server);
    run(cubit->selectMix(9));
    const MixPtr first = cubit->currentMix();
    run(cubit->selectMix(9));
    run(cubit->selectMix(12));
    EXPECT_EQ(publishedIds(), (std::vector<std::int64_t>{9, 9, 12}));
    // Both entries have id 9 but are different objects, so a listener that compares pointers still
    // sees the second selection. The publishedIds() call above must come first, because it drains
    // the notifications into published.
    EXPECT_NE(published[0], published[1]);
    EXPECT_EQ(first, published[0]);
}

TEST_F(MixCubitTest, ListsAndRetrievesEveryStoredMixInSummaryOrder) {
    FakeZone::standard().install(*server);
    const auto list = run(cubit->listMixes());
    ASSERT_EQ(list.size(), 3u);
    const auto mixes = run(cubit->retrieveMixes());
    ASSERT_EQ(mixes.size(), 3u);
    for (std::size_t i = 0; i < mixes.size(); ++i) {
        // Summaries and full mixes are matched by position, so both calls have to use the same
        // order.
        EXPECT_EQ(mixes[i]->id, list[i].id);
    }
    // The retrieved mix carries its radios, which a summary entry is not asked for here.
    EXPECT_EQ(run(cubit->retrieveMix(12))->radios.at(0)->id, 105);
    EXPECT_TRUE(publishedIds().empty());  // retrieving selects nothing
}

TEST_F(MixCubitTest, SelectingAMixTheZoneDoesNotHaveFailsAfterOneForcedSync) {
    FakeZone::standard().install(*server);
    ASSERT_EQ(syncFailure(), nullptr);
    // Counted after a successful sync, so the difference below belongs to selectMix alone. Content
    // is already stored, yet the unknown id 404 still causes one more download, and one only.
    const std::size_t syncsBefore = server->requestsTo("GET", "/players/mixes").size();

    try {
        run(cubit->selectMix(404));
        ADD_FAILURE() << "no failure";
    } catch (const EntityBlocFailure& e) {
        EXPECT_EQ(e.message(), "It was not possible to retrieve the selectedt mix");
    }
    EXPECT_EQ(server->requestsTo("GET", "/players/mixes").size(), syncsBefore + 1);
    EXPECT_EQ(logCount("error", "It was not possible to retrieve the selectedt mix"), 1u);
    EXPECT_EQ(cubit->currentMix(), nullptr);
}

// Runs both calls against three kinds of bad content. The list tells an unusable download from a
// failed one, while the start-up selection reports the same failure for all three.
TEST_F(MixCubitTest, FailuresOfTheListAndOfTheStartUpSelection) {
    struct Case {
        const char* name;
        // Either function may be null; the loop then leaves that part in its standard state.
        std::function<void(FakeZone&)> spoilZone;
        std::function<void(FakeApiServer&)> spoilServer;
        // The forced sync succeeds but stores nothing: NoMusicContentFailure; otherwise the
        // list fails with EntityBlocFailure. initializeMix gives NoMusicContentFailure always.
        bool nothingStored;
    };
    const std::vector<Case> cases{
        {"the server lists no mixes: the forced sync fails",
         [](FakeZone& z) { z.mixes["data"] = Json::array(); }, nullptr, false},
        {"every mix names a missing radio: nothing is stored",
         [](FakeZone& z) { z.radios["data"] = Json::array(); }, nullptr, true},
        {"the server fails", nullptr,
         [](FakeApiServer& s) {
             s.handle("GET", "/players/mixes", [](const auto&) {
                 return FakeApiServer::Reply{500, "down"};
             });
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeZone zone = FakeZone::standard();
        if (c.spoilZone) {
            c.spoilZone(zone);
        }
        zone.install(*server);
        // Runs after install so that the 500 handler is the last one registered for the mixes
        // route.
        if (c.spoilServer) {
            c.spoilServer(*server);
        }
        // The cubit and its storage are shared by all the cases, so each starts by clearing the
        // stored mixes.
        run(cubit->clearMixes());
        try {
            run(cubit->listMixes());
            ADD_FAILURE() << "no failure";
        } catch (const NoMusicContentFailure&) {
            // Each catch checks the flag, so a case that fails with the other case's failure type
            // is reported too.
            EXPECT_TRUE(c.nothingStored);
        } catch (const EntityBlocFailure& e) {
            EXPECT_FALSE(c.nothingStored);
            EXPECT_EQ(e.message(), "It was not possible to retrieve the list of mixes");
        }
        EXPECT_THROW(run(cubit->initializeMix()), NoMusicContentFailure);
        EXPECT_EQ(cubit->currentMix(), nullptr);
    }
}

TEST_F(MixCubitTest, SyncKeepsTheSelectedMixWhileTheServerListsIt) {
    FakeZone::standard().install(*server);
    run(cubit->selectMix(12));

    // A sync that keeps the selection still publishes it again, which is the second 12 in the list
    // checked below.
    run(cubit->sync());
    EXPECT_EQ(cubit->currentMix()->id, 12);

    // Mix 12 is gone: the first mix is selected instead.
    FakeZone zone = FakeZone::standard();
    zone.mixes["data"].erase(2);
    zone.install(*server);
    run(cubit->sync());
    EXPECT_EQ(cubit->currentMix()->id, 10);
    EXPECT_EQ(publishedIds(), (std::vector<std::int64_t>{12, 12, 10}));

    // The sync's own failure reaches the caller and leaves the selection.
    zone.mixes["data"] = Json::array();
    // With an empty list the sync fails before any reselection, so 10 stays current although the
    // server no longer lists it.
    zone.install(*server);
    EXPECT_THROW(run(cubit->sync()), NoValidGroupFailure);
    EXPECT_EQ(cubit->currentMix()->id, 10);
}

TEST_F(MixCubitTest, ASecondSyncWhileOneRunsSkipsTheDownloadButReselects) {
    FakeZone zone = FakeZone::standard();
    zone.install(*server);
    run(cubit->selectMix(9));
    FakeApiServer::Reply slow{200, QByteArray::fromStdString(zone.mixesBody())};
    // The delay keeps the first download open long enough for the second sync to start and finish
    // meanwhile.
    slow.delay = std::chrono::milliseconds(300);
    server->handle("GET", "/players/mixes", [slow](const auto&) { return slow; });
    const std::size_t before = server->requests().size();

    auto first = cubit->sync();
    // Waits until the first sync's request has arrived, so the second call surely meets a running
    // sync rather than racing with it.
    ASSERT_TRUE(server->waitForRequests(before + 1));
    run(cubit->sync());
    EXPECT_EQ(server->requestsTo("GET", "/players/mixes").size(), 2u);  // the select + first
    EXPECT_EQ(cubit->currentMix()->id, 9);
    // The first sync is awaited before the record is read, as it reselects too: one 9 from
    // selectMix, one from the second sync, one from the first.
    run(std::move(first));
    EXPECT_EQ(publishedIds(), (std::vector<std::int64_t>{9, 9, 9}));
}

TEST_F(MixCubitTest, SyncFallsBackToInitialisingWhenNothingCanBeListed) {
    FakeZone zone = FakeZone::standard();
    zone.install(*server);
    run(cubit->selectMix(10));
    // The new programme has no mix that can be built.
    zone.radios["data"] = Json::array();
    zone.install(*server);

    // The mixes are still listed but their radios are gone, so reselecting fails, is logged once,
    // and the fallback to initialising then throws its own failure.
    EXPECT_THROW(run(cubit->sync()), NoMusicContentFailure);
    EXPECT_EQ(logCount("error", "There was an error selecting the active Mix."), 1u);
    EXPECT_EQ(cubit->currentMix()->id, 10);  // the state never returns to none
}

TEST_F(MixCubitTest, HasSongsIsFalseForAMixOfSilenceOnly) {
    FakeZone zone = FakeZone::standard();
    // Mix 12 holds radio 105 only; empty its segments.
    for (auto& segment : zone.segments[105]["data"]) {
        segment["song_ids"] = Json::array();
    }
    zone.install(*server);
    run(cubit->selectMix(12));
    EXPECT_FALSE(cubit->hasSongs());
    // The same zone with another mix selected gives true, so the answer follows the current mix
    // and not the stored content as a whole.
    run(cubit->selectMix(10));
    EXPECT_TRUE(cubit->hasSongs());
}

}  // namespace
}  // namespace melvora
