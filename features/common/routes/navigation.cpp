/*
 * Changes screens through the Router found in the service locator at each call, so the router must
 * be registered before the first one.
 */
#include "features/common/routes/routes.hpp"

#include "melvora_core/logger/logger.hpp"
#include "platform/router/router.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

void navigateTo(Routes route, std::any extra) {
    auto router = ServiceLocator::instance().get<Router>();
    const std::string path(routePath(route));
    const RouterState* current = router->current();
    // The comparison uses the matched pattern, which for these parameterless paths equals the path
    // itself.
    if (current && current->fullPath == path) {
        popDrawer();
        return;
    }
    logger("Navigating to " + path);
    router->go(path, std::move(extra));
}

void navigateToError(std::exception_ptr error) {
    navigateTo(Routes::error, std::move(error));
}

void popDrawer() {
    auto router = ServiceLocator::instance().get<Router>();
    // With no page above the current one this does nothing, so navigateTo can call it without
    // checking for a drawer.
    if (router->canPop()) {
        router->pop();
    }
}

}  // namespace melvora
