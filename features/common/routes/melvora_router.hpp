#pragma once

#include <memory>

#include "melvora_core/failures/error_model.hpp"
#include "platform/router/router.hpp"

namespace melvora {

class ServiceLocator;

// The program's router: five screens, the sign-in redirect and the error pages.
class MelvoraRouter {
public:
    static constexpr int redirectLimit = 5;

    // Starts at "/" once started. Besides the five screens, the menu drawer's route, pushed
    // above the screen that opens it. The redirect sends every screen but splash, PIN and error
    // to the PIN screen while no zone is signed in.
    static std::shared_ptr<Router> buildRoutes(ServiceLocator& locator);

    // The model the error screen shows for a navigation's payload.
    static ErrorModel errorModelFor(const RouterState& state);
    // The model of the page shown for a location no route matches.
    static ErrorModel navigationErrorModel(const RouterState& state);
};

}  // namespace melvora
