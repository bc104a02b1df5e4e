/*
 * Tests the navigation helpers against a real router with four plain routes. The helpers take no
 * router argument, so the set-up registers one in the service locator before starting it. The
 * tests then compare the router's stack, payload and page pointers.
 */
#include <gtest/gtest.h>

#include "features/common/routes/routes.hpp"
#include "platform/router/router.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

class NavigationTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        // Each call makes a new object, so an unchanged pointer proves that a page was kept and
        // not rebuilt.
        auto page = [](const RouterState&) { return std::make_shared<QObject>(); };
        router = std::make_shared<Router>(
            std::vector<Router::Route>{
                {"/", page}, {"/pin", page}, {"/error", page}, {"/menu", page}},
            Router::Redirect{}, page, "/");
        ServiceLocator::instance().registerSingleton<Router>(router);
        router->start();
    }

    std::shared_ptr<Router> router;
};

TEST_F(NavigationTest, GoesToAnotherScreenWithItsPayloadAndLogsIt) {
    navigateTo(Routes::pin, 5);
    EXPECT_EQ(router->current()->fullPath, "/pin");
    // The cast throws if the payload is missing or is not an int.
    EXPECT_EQ(std::any_cast<int>(router->current()->extra), 5);
    EXPECT_EQ(logLines().back(), "[INFO] [2026-01-05 09:00:00.000] Navigating to /pin");
}

TEST_F(NavigationTest, TheCurrentScreenOnlyClosesADrawer) {
    navigateToError(std::make_exception_ptr(std::runtime_error("first")));
    const QObject* shown = router->stack().back().page.get();
    // The menu now lies above the error page. Asking for the error page again removes only the
    // menu, taking the stack from two entries to one.
    router->push("/menu");
    navigateToError(std::make_exception_ptr(std::runtime_error("second")));
    ASSERT_EQ(router->stack().size(), 1u) << "the drawer was closed";
    EXPECT_EQ(router->stack().back().page.get(), shown) << "the page on screen stays";

    navigateTo(Routes::error);
    EXPECT_EQ(router->stack().back().page.get(), shown) << "nothing to pop: nothing happens";
    popDrawer();
    EXPECT_EQ(router->stack().size(), 1u);
}

}  // namespace
}  // namespace melvora
