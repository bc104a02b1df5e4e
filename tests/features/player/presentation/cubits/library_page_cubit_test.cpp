/*
 * Checks the choice of a mix in LibraryPageCubit with its collaborators replaced by lambdas and a
 * recording song chooser. The fixture's makeCubit wires them to shared fields, a test runs
 * prepareMixes or selectMix, and the fields show what was called. A choice passes through
 * selecting the mix, preparing the song chooser and skipping, in that order, and navigates to the
 * player last. One of these steps can be made to fail, which shows that the later ones do not run
 * and that the error becomes the state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "features/player/domain/cubits/reproduction_algorithm_cubit.hpp"
#include "features/player/presentation/cubits/library_page_cubit.hpp"
#include "support/event_loop_test.hpp"
#include "tests/features/player/content_fixtures.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

// A song chooser that records the mixes it is given and fails when told to.
class RecordingPredictor final : public ReproductionAlgorithmCubit {
public:
    // The id is recorded after the failure check, so a failed init leaves no trace in inits. As
    // this is a coroutine, the exception reaches whoever awaits the task.
    QCoro::Task<> init(MixPtr mix) override {
        if (fails) {
            throw std::runtime_error("history unreadable");
        }
        inits.push_back(mix->id);
        co_return;
    }
    // Choosing a song is no part of choosing a mix, so a call here breaks the test at once.
    SongPtr getNextSong(const DateTime&) override { throw std::logic_error("unused"); }
    std::int64_t totalSongs() const override { return 0; }
    std::int64_t mixId() const override { return inits.empty() ? 0 : inits.back(); }

    std::vector<std::int64_t> inits;
    bool fails = false;
};

// The steps of a choice, each of which may fail.
enum class Step { none, select, predictor, skip };

class LibraryPageCubitTest : public testing::EventLoopTest {
protected:
    // The lambdas hold the fixture's this, so a cubit must not outlive its test. failing is
    // captured by value because the lambdas run after this function has returned. The predictor is
    // shared, so each call also resets its fails flag for cubits made earlier.
    std::shared_ptr<LibraryPageCubit> makeCubit(Step failing = Step::none) {
        predictor->fails = failing == Step::predictor;
        LibraryPageCubit::Dependencies deps;
        deps.listMixes = [this]() -> QCoro::Task<std::vector<SimpleMix>> {
            if (listFails) {
                throw std::runtime_error("no mixes");
            }
            co_return std::vector<SimpleMix>{{10, "Tienda", ""}, {9, "Fin de semana", "c"}};
        };
        deps.selectedMix = [this] { return selected; };
        deps.selectMix = [this, failing](std::int64_t id) -> QCoro::Task<> {
            // Suspends the choice until the virtual clock moves. This gives a test the moment in
            // which to make a second choice or close the cubit.
            co_await clock().wait(10ms);
            if (failing == Step::select) {
                throw std::runtime_error("mix unreadable");
            }
            selected = testing::makeMix(id, {});
        };
        deps.predictor = predictor;
        deps.skipWithoutEvents = [this, failing]() -> QCoro::Task<> {
            if (failing == Step::skip) {
                throw std::runtime_error("player gone");
            }
            ++skips;
            co_return;
        };
        deps.playerData = [] {
            return std::optional<PlayerData>(PlayerData{"7", "a1", "Brand", "Shop", {}});
        };
        deps.navigate = [this](Routes route) { routes.push_back(route); };
        deps.showError = [this](std::exception_ptr error) { shownErrors.push_back(error); };
        return std::make_shared<LibraryPageCubit>(std::move(deps));
    }

    MixPtr selected = testing::makeMix(10, {});
    std::shared_ptr<RecordingPredictor> predictor = std::make_shared<RecordingPredictor>();
    bool listFails = false;
    int skips = 0;
    std::vector<Routes> routes;
    std::vector<std::exception_ptr> shownErrors;
};

TEST_F(LibraryPageCubitTest, PreparePublishesTheMixesOrShowsTheFailure) {
    auto cubit = makeCubit();
    run(cubit->prepareMixes());
    EXPECT_EQ(cubit->state(),
              LibraryPageState(LibraryPageReady{{{10, "Tienda", ""}, {9, "Fin de semana", "c"}}}));
    EXPECT_TRUE(shownErrors.empty());

    // listFails is read when the list is requested, not when the cubit is made. The failure goes
    // to showError and leaves the state alone.
    listFails = true;
    auto failing = makeCubit();
    run(failing->prepareMixes());
    EXPECT_EQ(failing->state(), LibraryPageState(LibraryPageLoading{})) << "the state is kept";
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(shownErrors[0]), std::runtime_error);
}

TEST_F(LibraryPageCubitTest, TheSelectedMixOnlyReturnsToThePlayer) {
    auto cubit = makeCubit();
    const MixPtr before = selected;
    run(cubit->selectMix(10), Advance::whenIdle);
    EXPECT_EQ(routes, std::vector<Routes>{Routes::player});
    // Compares pointers: selectMix would have put a new object here even for the same id.
    EXPECT_EQ(selected, before);
    EXPECT_TRUE(predictor->inits.empty());
    EXPECT_EQ(skips, 0);
}

TEST_F(LibraryPageCubitTest, AnotherMixIsSelectedPreparedAndStarted) {
    auto cubit = makeCubit();
    // whenIdle lets the clock move on, without which the 10 ms wait in the select step would not
    // end.
    run(cubit->selectMix(9), Advance::whenIdle);
    EXPECT_EQ(selected->id, 9);
    EXPECT_EQ(predictor->inits, std::vector<std::int64_t>{9});
    EXPECT_EQ(skips, 1);
    EXPECT_EQ(routes, std::vector<Routes>{Routes::player});
    EXPECT_FALSE(cubit->selecting());
}

TEST_F(LibraryPageCubitTest, AFailingStepPublishesTheErrorAndStaysOnThePage) {
    // The recorders are shared by the three rounds and reset in each, so a failure at one step
    // cannot be hidden by what an earlier round left.
    for (Step failing : {Step::select, Step::predictor, Step::skip}) {
        SCOPED_TRACE(static_cast<int>(failing));
        routes.clear();
        skips = 0;
        predictor->inits.clear();
        selected = testing::makeMix(10, {});
        auto cubit = makeCubit(failing);
        run(cubit->selectMix(9), Advance::whenIdle);
        const auto* error = std::get_if<LibraryPageError>(&cubit->state());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->error.title(), "It was not possible to select the mix");
        EXPECT_EQ(error->error.description(), "There was an error preparing the new mix");
        EXPECT_EQ(error->error.retryDelay(), 300s);
        EXPECT_THROW(std::rethrow_exception(error->error.error()), std::runtime_error);
        EXPECT_TRUE(routes.empty());
        EXPECT_EQ(skips, 0) << "nothing after the failed step";
        EXPECT_FALSE(cubit->selecting());
    }
}

TEST_F(LibraryPageCubitTest, AChoiceDuringAnotherIsIgnoredAndAClosedHolderPublishesNothing) {
    auto cubit = makeCubit();
    auto first = cubit->selectMix(9);
    // Runs without moving the clock, so the first choice is still in its 10 ms wait. The choice of
    // mix 12 returns at once, and selecting() still belongs to the first.
    run(cubit->selectMix(12));
    EXPECT_TRUE(cubit->selecting());
    run(std::move(first), Advance::whenIdle);
    EXPECT_EQ(selected->id, 9);
    EXPECT_EQ(routes, std::vector<Routes>{Routes::player});

    auto closing = makeCubit(Step::select);
    auto running = closing->selectMix(12);
    // Closed during the wait, before the select step throws. The error then has no state to go to,
    // and the cubit keeps the loading state it began with.
    closing->close();
    run(std::move(running), Advance::whenIdle);
    EXPECT_EQ(closing->state(), LibraryPageState(LibraryPageLoading{}));
}

}  // namespace
}  // namespace melvora
