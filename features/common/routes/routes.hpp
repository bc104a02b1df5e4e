#pragma once

#include <any>
#include <exception>
#include <string_view>

namespace melvora {

// The five screens and their paths.
enum class Routes { splash, pin, player, library, error };

constexpr std::string_view routePath(Routes route) noexcept {
    switch (route) {
        case Routes::splash:
            return "/";
        case Routes::pin:
            return "/pin";
        case Routes::player:
            return "/player";
        case Routes::library:
            return "/library";
        case Routes::error:
            return "/error";
    }
    return "/";
}

// Changes the screen through the registered router, from any part of the program. Going to
// the screen already shown only closes a drawer opened above it (the payload is not used).
void navigateTo(Routes route, std::any extra = {});
// The error screen for an error: an ErrorModel is shown as it is, other errors get the
// texts of their kind.
void navigateToError(std::exception_ptr error);
// Closes the page above the current screen (the menu drawer), if there is one.
void popDrawer();

}  // namespace melvora
