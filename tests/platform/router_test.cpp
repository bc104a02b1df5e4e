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
        return [this, name](const RouterState& state) {
            ++built;
            return std::make_shared<NamedPage>(name, state);
        };
    }

    std::unique_ptr<Router> makeRouter(Router::Redirect redirect = {}) {
        return std::make_unique<Router>(std::vector<Router::Route>{{"/player", named("player")},
                                                                   {"/", named("splash")},
                                                                   {"/pin", named("pin")},
                                                                   {"/error", named("error")}},
                                        std::move(redirect), named("unknown"), "/");
    }

    static const NamedPage& top(const Router& router) {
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
    EXPECT_EQ(built, 4) << "every navigation builds a fresh page";
}

TEST_F(RouterTest, PopRemovesOnlyAPageAboveAnother) {
    auto router = makeRouter();
    router->start();
    router->pop();
    EXPECT_EQ(router->stack().size(), 1u) << "a single page stays";
    router->push("/pin");
    std::weak_ptr<QObject> pushed = router->stack().back().page;
    router->pop();
    drain();
    EXPECT_EQ(top(*router).name, "splash");
    EXPECT_TRUE(pushed.expired()) << "a popped page is released";
}

TEST_F(RouterTest, RedirectKeepsThePayloadAndIsBounded) {
    bool authenticated = false;
    auto router = makeRouter([&authenticated](const RouterState& s) -> std::optional<std::string> {
        if (s.fullPath == "/" || s.fullPath == "/pin" || s.fullPath == "/error" || authenticated) {
            return std::nullopt;
        }
        return "/pin";
    });
    router->go("/player", 7);
    EXPECT_EQ(top(*router).name, "pin");
    EXPECT_EQ(std::any_cast<int>(top(*router).state.extra), 7);
    authenticated = true;
    router->go("/player");
    EXPECT_EQ(top(*router).name, "player");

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
    auto sub = router->pages().listen(
        [&sizes](const std::vector<RouterPage>& stack) { sizes.push_back(stack.size()); });
    router->pop();
    drain();
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 1})) << "the latest stack first, then changes";
}

}  // namespace
}  // namespace melvora
