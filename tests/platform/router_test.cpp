/*
 * Checks how the router turns locations into a stack of pages. A navigation passes through the
 * redirect, is matched against the route table and reaches a builder; go then replaces the stack,
 * push adds to it and pop takes the top page off. The builders here make pages that keep their
 * name and the state they received, so a test can read back which builder ran and with what
 * payload. Released pages and stream deliveries are checked after drain, because they may depend
 * on work queued on the event loop.
 */
#include <gtest/gtest.h>

#include "platform/router/router.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

// A page that remembers what it was built for.
class NamedPage : public QObject {
public:
    NamedPage(std::string name, RouterState state)
        : name(std::move(name)), state(std::move(state)) {}
    std::string name;
    RouterState state;
};

class RouterTest : public testing::EventLoopTest {
protected:
    Router::PageBuilder named(std::string name) {
        // The builder holds the fixture's pointer and counts each call in `built`, so a router
        // made from it must not build pages after the fixture is gone.
        return [this, name](const RouterState& state) {
            ++built;
            return std::make_shared<NamedPage>(name, state);
        };
    }

    // With no argument the redirect is an empty function, so locations go to the table as given. A
    // location that matches no route is built by the "unknown" builder.
    std::unique_ptr<Router> makeRouter(Router::Redirect redirect = {}) {
        return std::make_unique<Router>(std::vector<Router::Route>{{"/player", named("player")},
                                                                   {"/", named("splash")},
                                                                   {"/pin", named("pin")},
                                                                   {"/error", named("error")}},
                                        std::move(redirect), named("unknown"), "/");
    }

    static const NamedPage& top(const Router& router) {
        // The cast is unchecked: it holds because the builders in these tests all make a
        // NamedPage. The stack must not be empty, so navigate or call start first.
        return static_cast<const NamedPage&>(*router.stack().back().page);
    }

    int built = 0;
};

TEST_F(RouterTest, StartsAtTheInitialLocationAndGoReplacesTheStack) {
    auto router = makeRouter();
    EXPECT_EQ(router->current(), nullptr);
    router->start();
    EXPECT_EQ(top(*router).name, "splash");
    router->push("/pin");
    EXPECT_TRUE(router->canPop());
    router->go("/player", std::string("payload"));
    ASSERT_EQ(router->stack().size(), 1u);
    EXPECT_EQ(top(*router).name, "player");
    EXPECT_EQ(std::any_cast<std::string>(top(*router).state.extra), "payload");
    EXPECT_EQ(router->current()->fullPath, "/player");

    router->go("/player");
    // Four builds: "splash" at start, "pin" by push, and "player" twice, since going to the
    // location already shown does not reuse its page.
    EXPECT_EQ(built, 4) << "every navigation builds a fresh page";
}

TEST_F(RouterTest, PopRemovesOnlyAPageAboveAnother) {
    auto router = makeRouter();
    router->start();
    router->pop();
    EXPECT_EQ(router->stack().size(), 1u) << "a single page stays";
    router->push("/pin");
    // A weak pointer watches the page without keeping it alive; a shared one would make the check
    // for its release fail.
    std::weak_ptr<QObject> pushed = router->stack().back().page;
    router->pop();
    drain();
    EXPECT_EQ(top(*router).name, "splash");
    EXPECT_TRUE(pushed.expired()) << "a popped page is released";
}

TEST_F(RouterTest, RedirectKeepsThePayloadAndIsBounded) {
    bool authenticated = false;
    // The flag is captured by reference, so setting it later changes the answer of this same
    // router. "/pin" is exempt from the redirect; otherwise it would be sent to itself again and
    // again.
    auto router = makeRouter([&authenticated](const RouterState& s) -> std::optional<std::string> {
        if (s.fullPath == "/" || s.fullPath == "/pin" || s.fullPath == "/error" || authenticated) {
            return std::nullopt;
        }
        return "/pin";
    });
    // "/player" is redirected to "/pin", where the redirect returns nothing and the navigation
    // ends; the 7 given for "/player" arrives with the "pin" page.
    router->go("/player", 7);
    EXPECT_EQ(top(*router).name, "pin");
    EXPECT_EQ(std::any_cast<int>(top(*router).state.extra), 7);
    authenticated = true;
    router->go("/player");
    EXPECT_EQ(top(*router).name, "player");

    // "/a" leads to "/b" and "/b" back to "/a", so this redirect never settles. The router has to
    // stop by its own limit and show the unknown page with the reason.
    auto looping = makeRouter([](const RouterState& s) -> std::optional<std::string> {
        return s.location == "/a" ? "/b" : "/a";
    });
    looping->go("/a");
    EXPECT_EQ(top(*looping).name, "unknown");
    EXPECT_NE(top(*looping).state.error->find("too many redirects"), std::string::npos);
}

TEST_F(RouterTest, UnknownLocationGoesToItsBuilderWithTheReason) {
    auto router = makeRouter();
    router->go("/nowhere");
    EXPECT_EQ(top(*router).name, "unknown");
    EXPECT_EQ(top(*router).state.error, "no routes for location: /nowhere");
    EXPECT_FALSE(top(*router).state.fullPath.has_value());
    router->go("/pin?code=1");
    EXPECT_EQ(top(*router).name, "pin") << "the query does not take part in matching";
}

TEST_F(RouterTest, ViewsFollowTheStackThroughTheReplayingStream) {
    auto router = makeRouter();
    router->start();
    router->push("/pin");
    std::vector<std::size_t> sizes;
    // Listening starts when the stack already holds two pages, and the pop comes before the loop
    // runs. The first size is still 2, so the replay carries the stack as it was at listen, and
    // the one-page stack from start is not repeated.
    auto sub = router->pages().listen(
        [&sizes](const std::vector<RouterPage>& stack) { sizes.push_back(stack.size()); });
    router->pop();
    drain();
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 1})) << "the latest stack first, then changes";
}

// A router whose "/player" builder runs `onBuild` with the router, as a page whose start
// ends on another screen does.
class NavigatingBuilderTest : public RouterTest {
protected:
    // Hides the base class's makeRouter. The table has to exist before the router does, so the
    // "/player" builder reaches the router through `routerUnderTest` when it runs, not when it is
    // made.
    std::unique_ptr<Router> makeRouter(std::function<void(Router&)> onBuild) {
        auto router = std::make_unique<Router>(
            std::vector<Router::Route>{{"/player",
                                        [this, onBuild](const RouterState& state) {
                                            onBuild(*routerUnderTest);
                                            return std::make_shared<NamedPage>("player", state);
                                        }},
                                       {"/", named("splash")},
                                       {"/pin", named("pin")},
                                       {"/menu", named("menu")},
                                       {"/error", named("error")}},
            Router::Redirect{}, named("unknown"), "/");
        // Must be set before any navigation to "/player", whose builder dereferences it. Each call
        // points it at the newest router, so an older one must not build "/player" afterwards.
        routerUnderTest = router.get();
        return router;
    }

    // Lists the page names from the bottom of the stack to the top.
    static std::vector<std::string> names(const Router& router) {
        std::vector<std::string> result;
        for (const auto& page : router.stack()) {
            result.push_back(static_cast<const NamedPage&>(*page.page).name);
        }
        return result;
    }

    Router* routerUnderTest = nullptr;
};

TEST_F(NavigatingBuilderTest, ANavigationAskedForWhileBuildingTakesEffectAfterIt) {
    struct Case {
        const char* name;
        std::function<void(Router&)> onBuild;
        std::vector<std::string> expected;
    };
    // The expected stacks follow from applying the requests once "player" is in place. A push
    // leaves "player" below "menu"; a go replaces it, so go then push gives "pin" and "menu".
    // "splash" from start is absent because the outer go has already replaced it.
    const Case cases[] = {
        {"go", [](Router& r) { r.go("/pin", 3); }, {"pin"}},
        {"the last go wins",
         [](Router& r) {
             r.go("/pin");
             r.go("/error");
         },
         {"error"}},
        {"push", [](Router& r) { r.push("/menu"); }, {"player", "menu"}},
        {"go then push",
         [](Router& r) {
             r.go("/pin");
             r.push("/menu");
         },
         {"pin", "menu"}},
    };
    for (const Case& c : cases) {
        auto router = makeRouter(c.onBuild);
        router->start();
        router->go("/player");
        EXPECT_EQ(names(*router), c.expected) << c.name;
    }
    auto router = makeRouter([](Router& r) { r.go("/pin", 3); });
    router->go("/player");
    EXPECT_EQ(std::any_cast<int>(router->current()->extra), 3) << "the inner payload arrives";
}

TEST_F(RouterTest, StartKeepsANavigationThatAlreadyHappened) {
    auto router = makeRouter();
    router->go("/error", std::string("failed while wiring"));
    // The "error" page is already on the stack, so start adds nothing; the count of one build
    // shows that "splash" was not even built and thrown away.
    router->start();
    EXPECT_EQ(top(*router).name, "error");
    EXPECT_EQ(std::any_cast<std::string>(top(*router).state.extra), "failed while wiring");
    EXPECT_EQ(built, 1);
}

TEST_F(RouterTest, AFailedBuildLeavesTheStackAndDropsWhatItAskedFor) {
    // Filled in after the router is made; the builder captures this variable by reference and so
    // sees the final value.
    Router* self = nullptr;
    auto router = std::make_unique<Router>(
        std::vector<Router::Route>{{"/", named("splash")},
                                   {"/pin", named("pin")},
                                   {"/broken",
                                    [&self](const RouterState&) -> std::shared_ptr<QObject> {
                                        // This request is made before the build fails. Seeing
                                        // "splash" afterwards proves both that the old stack
                                        // survived and that the request for "/pin" was dropped
                                        // with the failed build.
                                        self->go("/pin");
                                        throw std::runtime_error("cannot build");
                                    }}},
        Router::Redirect{}, named("unknown"), "/");
    self = router.get();
    router->start();
    EXPECT_THROW(router->go("/broken"), std::runtime_error);
    EXPECT_EQ(top(*router).name, "splash");
    router->go("/pin");
    EXPECT_EQ(top(*router).name, "pin") << "the router still navigates after a failed build";
}

}  // namespace
}  // namespace melvora
