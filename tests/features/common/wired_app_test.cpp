// The wired services working together: sign-in redirect, error pages, the HTTP recovery
// hooks and the error-report scope, over real buckets and the fake API.

#include <gtest/gtest.h>

#include <QByteArray>

#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "features/authentication/presentation/pin_page.hpp"
#include "features/common/di/dependency_injection.hpp"
#include "features/common/error_guard.hpp"
#include "features/common/routes/melvora_router.hpp"
#include "features/common/routes/routes.hpp"
#include "features/common/test_wiring.hpp"
#include "features/error/presentation/error_page.hpp"
#include "features/l10n/app_localizations.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/player/domain/cubits/mix_cubit.hpp"
#include "features/player/presentation/cubits/library_page_cubit.hpp"
#include "features/player/presentation/cubits/player_page_cubit.hpp"
#include "features/player/presentation/library_page.hpp"
#include "features/player/presentation/player_page.hpp"
#include "features/splash/presentation/cubits/splash_page_cubit.hpp"
#include "features/splash/presentation/splash_page.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "platform/connectivity/connectivity_monitor.hpp"
#include "platform/error_reporting/error_reporting_client.hpp"
#include "platform/platform_exception.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_volume_manager.hpp"
#include "support/in_memory_secret_store.hpp"

namespace melvora {
namespace {

using testing::jwtWithSubject;

// signIn scripts this as the answer to GET /players/data. ReportScopeCarriesThePlayerOnceSignedIn
// expects its shop_name, Corner Shop, as the playerName, so the two must change together.
const char* playerDataJson =
    R"({"data":{"player_id":7,"account_id":"a1","brand_name":"Brand","shop_name":"Corner Shop",)"
    R"("permissions":["skip_song"],"suspended":false,"connection_days":[],"excluded_warnings":[]}})";

class WiredAppTest : public testing::EventLoopTest {
protected:
    // The order counts: the services are registered before http and router are looked up, and the
    // router is started before a test reads its stack. The en-US texts are installed because the
    // tests compare page titles and details word for word.
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        AppLocalizations::installForPreferredLanguages({"en-US"});
        injection =
            testing::makeTestWiring(tempDir(), std::make_shared<testing::FakeVolumeManager>(),
                                    server.baseUrl().toString().toStdString());
        run(injection->registerServices(), Advance::whenIdle);
        http = locator().get<HttpHelper>();
        router = locator().get<Router>();
        router->start();
    }

    // The reporting client is one object for the whole process. Without the reset, the contexts
    // set in one test would reach the next, and the check for empty contexts before sign-in would
    // depend on the order of the tests.
    void TearDown() override {
        ErrorReportingClient::instance().reset();
        EventLoopTest::TearDown();
    }

    static ServiceLocator& locator() { return ServiceLocator::instance(); }

    // Signs in through the real AuthenticationCubit. The token is stored and both answers are
    // scripted before initialize runs, since it works from them. The subject of the token comes
    // out as the uuid of the report scope: signIn("zone-uuid-42") leads to that very uuid there.
    void signIn(const std::string& subject) {
        run(locator().get<SecureStorage>("common")->set("token", jwtWithSubject(subject)));
        // The answer carries a token for the same subject as the stored one, so the identity is
        // the same whichever of the two is read.
        server.script(
            "POST", "/auth/player",
            {200, QByteArray::fromStdString(R"({"token":")" + jwtWithSubject(subject) + R"("})")});
        server.script("GET", "/players/data", {200, playerDataJson});
        run(locator().get<AuthenticationCubit>()->initialize());
    }

    // The title and detail of the error page shown.
    struct Shown {
        std::string title;
        std::string text;
        const std::string& name() const { return title; }
        const std::string& detail() const { return text; }
    };
    // Reads the page on top of the router's stack. Any page other than an error page throws, so a
    // wrong screen ends the test with a clear message instead of a comparison with empty texts.
    Shown shown() const {
        const QObject* page = router->stack().back().page.get();
        if (auto* error = qobject_cast<const ErrorPage*>(page)) {
            return {error->model().title(), error->model().description()};
        }
        throw std::logic_error("the screen shown is no error page");
    }
    // The screen shown, by its page.
    std::string shownName() const {
        const QObject* page = router->stack().back().page.get();
        if (qobject_cast<const SplashPage*>(page)) {
            return "splash";
        }
        if (qobject_cast<const PlayerPage*>(page)) {
            return "player";
        }
        if (qobject_cast<const PinPage*>(page)) {
            return "pin";
        }
        if (qobject_cast<const LibraryPage*>(page)) {
            return "library";
        }
        // An error page goes by its title, so a test that expects "player" and lands on an error
        // prints that title. A page of any other kind throws in shown().
        return shown().name();
    }

    // Declared first and therefore destroyed last: the fixture lets go of router, http and
    // injection before the server they talk to goes away.
    testing::FakeApiServer server;
    std::unique_ptr<DependencyInjection> injection;
    std::shared_ptr<HttpHelper> http;
    std::shared_ptr<Router> router;
};

// The same two navigations run before and after sign-in, with the same router. This shows that the
// redirect follows the sign-in state at the time of each navigation, not the state when the router
// was started.
TEST_F(WiredAppTest, ScreensBehindSignInRedirectToThePinPage) {
    EXPECT_EQ(shownName(), "splash");
    navigateTo(Routes::player);
    // The path is checked as well as the page: the redirect changes the location itself and does
    // not just draw the pin page under /player.
    EXPECT_EQ(router->current()->fullPath, "/pin");
    EXPECT_EQ(shownName(), "pin");
    navigateTo(Routes::library);
    EXPECT_EQ(router->current()->fullPath, "/pin");
    navigateTo(Routes::splash);
    EXPECT_EQ(shownName(), "splash") << "the splash screen is always reachable";

    signIn("zone-1");
    navigateTo(Routes::player);
    EXPECT_EQ(shownName(), "player");
    navigateTo(Routes::library);
    EXPECT_EQ(shownName(), "library");
}

// Three ways to the error page: the error route without a payload, which gets a default model, the
// error route with a model, which is shown unchanged, and a path that no route matches.
TEST_F(WiredAppTest, ErrorScreenPayloads) {
    navigateTo(Routes::error);
    EXPECT_EQ(shown().name(), "Missing Error");
    EXPECT_EQ(shown().detail(), "An error occurred during navigation: Missing error information");

    // Leaves the error route, so that the next visit is a change of location with its own payload.
    navigateTo(Routes::splash);
    navigateTo(Routes::error, ErrorModel("Shown as is", "d", nullptr, {}));
    EXPECT_EQ(shown().name(), "Shown as is");

    // Being signed in rules out the sign-in redirect as the cause of the screen shown for the
    // unknown path.
    signIn("zone-1");
    router->go("/nowhere");
    EXPECT_EQ(shown().name(), "Navigation Error");
    // The leading spaces, the line breaks and the three null lines are part of the text, so a
    // change to the layout of the message fails here too.
    EXPECT_EQ(shown().detail(),
              "    An error occurred during navigation, the requested route could not be found.\n"
              "    no routes for location: /nowhere\n    null\n    null\n    null\n    ");
}

// A 402 answer has two effects: the caller of get still receives the exception, and the error page
// replaces the screen although the test never navigates. It works without a sign-in.
TEST_F(WiredAppTest, SuspendedPlayerShowsItsPage) {
    server.script("GET", "/players/data", {402, "{}"});
    EXPECT_THROW(run(http->get("/players/data")), RemoteRequestException);
    EXPECT_EQ(shown().name(), "Suspended player");
    EXPECT_EQ(shown().detail(), "Please contact support");
}

// The 401 for /songs makes the HTTP helper ask /auth/player for a new token, and the 500 makes
// that fail. The original caller gets an exception, the token is gone and the app is back at the
// splash path.
TEST_F(WiredAppTest, FailedTokenRefreshDeletesTheTokenAndReturnsToSplash) {
    signIn("zone-1");
    navigateTo(Routes::player);
    server.script("GET", "/songs", {401, "{}"});
    // Replaces the 200 answer that signIn scripted. It has to come after signIn, which needs the
    // good answer.
    server.rescript("POST", "/auth/player", {500, "{}"});
    EXPECT_THROW(run(http->get("/songs")), RemoteRequestException);
    EXPECT_EQ(router->current()->fullPath, "/");
    // Reading a key that is not stored throws, so the exception is the proof that the token was
    // deleted.
    EXPECT_THROW(run(locator().get<SecureStorage>("common")->get("token")), LocalRequestException);
    EXPECT_NE(logText().find("[ERROR]"), std::string::npos);
    EXPECT_NE(logText().find("There was an error refreshing the token"), std::string::npos);
}

TEST_F(WiredAppTest, ReportScopeCarriesThePlayerOnceSignedIn) {
    auto& client = ErrorReportingClient::instance();
    std::vector<ErrorModel> shownErrors;
    ErrorGuard guard(locator(), client, [&](const ErrorModel& m) { shownErrors.push_back(m); });

    // With nobody signed in the guard cannot find the player. It logs that and leaves the scope
    // alone, yet still passes the error on to be shown.
    run(guard.handle(std::make_exception_ptr(std::runtime_error("early")), {}));
    EXPECT_TRUE(client.contexts().empty()) << "no player data yet: scope unchanged";
    EXPECT_NE(logText().find("It was not possible retrieving appPlayer and uuid: \n"),
              std::string::npos);

    signIn("zone-uuid-42");
    run(guard.handle(std::make_exception_ptr(PlatformException("E1", "denied", "detail")), {}));
    auto contexts = client.contexts();
    EXPECT_EQ(contexts["playerInfo"]["playerName"], "Corner Shop");
    EXPECT_EQ(contexts["playerInfo"]["uuid"], "zone-uuid-42");
    EXPECT_EQ(contexts["additional"]["PlatformExceptionCode"], "E1");

    // An ordinary exception empties the additional context, so the code E1 of the error before it
    // does not stick to later reports.
    run(guard.handle(std::make_exception_ptr(std::runtime_error("other")), {}));
    EXPECT_TRUE(client.contexts()["additional"].empty());
    // One shown error for each of the three handled, the one before sign-in included.
    EXPECT_EQ(shownErrors.size(), 3u);
}

// The lookups return shared pointers, so equality here means the very same object. Where two
// lookups must differ, both results live until the comparison is done, so the second holder cannot
// reuse the address of the first.
TEST_F(WiredAppTest, LookupsGiveOneHolderAndOneBucketEach) {
    EXPECT_EQ(locator().get<AuthenticationCubit>(), locator().get<AuthenticationCubit>());
    EXPECT_EQ(locator().get<SecureStorage>("common"), locator().get<SecureStorage>("common"));
    EXPECT_NE(locator().get<SecureStorage>("common"), locator().get<SecureStorage>("mix"));
    EXPECT_EQ(locator().get<MixCubit>(), locator().get<MixCubit>());
    EXPECT_EQ(locator().get<MVAudioHandler>(), locator().get<MVAudioHandler>());
    // Page holders belong to their page: one per lookup.
    EXPECT_NE(locator().get<SplashPageCubit>(), locator().get<SplashPageCubit>());
    EXPECT_NE(locator().get<PlayerPageCubit>(), locator().get<PlayerPageCubit>());
    EXPECT_NE(locator().get<LibraryPageCubit>(), locator().get<LibraryPageCubit>());
}

}  // namespace
}  // namespace melvora
