// A suspended zone over the whole wiring: the fake API answers 402, the real error page asks
// the server while it shows the suspension, and the start-up sequence plays again once the
// suspension is lifted. Real buckets, the fake API and file host, the audio handler on a fake
// player, the test clock.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "features/common/di/dependency_injection.hpp"
#include "features/common/routes/melvora_router.hpp"
#include "features/common/routes/routes.hpp"
#include "features/common/wired_zone.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/error/presentation/error_page.hpp"
#include "features/l10n/app_localizations.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/player/domain/cubits/mix_cubit.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "features/splash/presentation/cubits/splash_page_cubit.hpp"
#include "melvora_core/failures/error_model.hpp"
#include "platform/detach.hpp"
#include "platform/router/router.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_api_server.hpp"
#include "support/paced_clock.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeApiServer;

class SuspensionTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        AppLocalizations::installForPreferredLanguages({"en-US"});
        wired = std::make_unique<testing::WiredZone>(virtualClock(), tempDir());
        // While suspended, every route of the API answers 402.
        wired->api->adjustReplies(
            [this](const FakeApiServer::Request&, FakeApiServer::Reply& reply) {
                if (suspended) {
                    reply = FakeApiServer::Reply{402, R"({"errors":["Suspended player"]})"};
                }
            });
        // The program's error page; the splash screen starts the sequence, as its view does.
        const Router::PageBuilder blank = [](const RouterState&) {
            return std::make_shared<QObject>();
        };
        const Router::PageBuilder splash = [](const RouterState&) {
            detach(ServiceLocator::instance().get<SplashPageCubit>()->startApp());
            return std::make_shared<QObject>();
        };
        const Router::PageBuilder error = [](const RouterState& state) {
            return std::make_shared<ErrorPage>(MelvoraRouter::errorModelFor(state));
        };
        auto router = std::make_shared<Router>(std::vector<Router::Route>{{"/", splash},
                                                                          {"/pin", blank},
                                                                          {"/error", error},
                                                                          {"/player", blank},
                                                                          {"/library", blank}},
                                               Router::Redirect{}, blank, "/pin");
        router->start();
        auto& locator = ServiceLocator::instance();
        locator.setAllowReassignment(true);
        locator.registerSingleton<Router>(router);
        locator.setAllowReassignment(false);
        wired->router = router;
    }

    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "The program's log:\n" << logText();
        }
        suspended = false;
        if (auto sessions = locator().get<SessionCubit>()) {
            sessions->cancelTimer();
        }
        // No page left to ask the server or to retry.
        wired->router->go("/pin");
        paced().run(handler()->stop());
        wired->api.reset();
        wired->files.reset();
        const auto downloads = locator().get<DownloadCubit>();
        for (int second = 0; second < 900 && downloads->isSyncing(); ++second) {
            paced().elapse(1s, 1s);
        }
        paced().elapse(40s, 1s);
        EventLoopTest::TearDown();
    }

    static ServiceLocator& locator() { return ServiceLocator::instance(); }
    std::shared_ptr<MVAudioHandler> handler() { return locator().get<MVAudioHandler>(); }
    testing::PacedClock paced() { return testing::PacedClock(virtualClock()); }

    void startApp() { paced().run(locator().get<SplashPageCubit>()->startApp()); }
    std::string currentRoute() const { return wired->router->current()->fullPath.value_or("?"); }
    const ErrorPage* shownErrorPage() const {
        return qobject_cast<const ErrorPage*>(wired->router->stack().back().page.get());
    }
    bool playingFromTheMix() {
        const auto mix = locator().get<MixCubit>()->currentMix();
        return handler()->playing() && mix && containsSong(*mix, handler()->currentSongId());
    }
    std::size_t playerDataRequests() const {
        return wired->api->requestsTo("GET", "/players/data").size();
    }
    std::size_t heartbeats() const {
        std::size_t count = 0;
        for (const auto& request : wired->api->requests()) {
            count += request.method == "PUT" && request.path.startsWith("/sessions/");
        }
        return count;
    }

    bool suspended = false;
    std::unique_ptr<testing::WiredZone> wired;
};

// The shop hears music again within 35 seconds of the lift, not at the page's retry.
TEST_F(SuspensionTest, ALiftedSuspensionPlaysAgainWithinThirtyFiveSeconds) {
    startApp();
    ASSERT_EQ(currentRoute(), "/player");
    ASSERT_TRUE(playingFromTheMix());

    suspended = true;
    paced().run(wired->injection->syncAllContent());
    ASSERT_EQ(currentRoute(), "/error");
    const ErrorPage* page = shownErrorPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->model().title(), "Suspended player");
    EXPECT_FALSE(handler()->playing());

    // Suspended for 91 seconds: the server is asked, the same page stays and counts down.
    const std::size_t before = playerDataRequests();
    paced().elapse(91s, 100ms);
    EXPECT_EQ(playerDataRequests(), before + 3);
    ASSERT_EQ(shownErrorPage(), page);
    EXPECT_TRUE(page->retryPending());
    EXPECT_FALSE(handler()->playing());

    // Lifted just after a question was answered 402: the next one, 30 seconds later, finds it.
    suspended = false;
    const DateTime lifted = virtualClock().now();
    while (!playingFromTheMix() && virtualClock().now() - lifted < 35s) {
        paced().elapse(100ms, 100ms);
    }
    EXPECT_TRUE(playingFromTheMix());
    EXPECT_EQ(currentRoute(), "/player");
    EXPECT_LE(virtualClock().now() - lifted, 35s);
    EXPECT_GT(virtualClock().now() - lifted, 28s) << "not before the next question";
}

// Any request of the program learns of a suspension, not only the heartbeat: here the first
// played event is refused, long before the first heartbeat.
TEST_F(SuspensionTest, A402ToAnEventStopsTheMusicAndShowsTheSuspension) {
    startApp();
    ASSERT_EQ(currentRoute(), "/player");
    ASSERT_TRUE(playingFromTheMix());
    const std::size_t heartbeatsBefore = heartbeats();
    wired->api->handle("POST", "/players/events", [](const FakeApiServer::Request&) {
        return FakeApiServer::Reply{402, "{}"};
    });
    for (int second = 0; second < 170 && currentRoute() == "/player"; ++second) {
        paced().elapse(1s, 100ms);
    }
    ASSERT_EQ(currentRoute(), "/error");
    ASSERT_NE(shownErrorPage(), nullptr);
    EXPECT_TRUE(shownErrorPage()->model().isSuspension());
    EXPECT_EQ(shownErrorPage()->model().title(), "Suspended player");
    EXPECT_FALSE(handler()->playing());
    EXPECT_FALSE(wired->api->requestsTo("POST", "/players/events").empty());
    EXPECT_EQ(heartbeats(), heartbeatsBefore) << "no heartbeat came in between";
    // It stays quiet.
    paced().elapse(20s, 1s);
    EXPECT_FALSE(handler()->playing());
}

}  // namespace
}  // namespace melvora
