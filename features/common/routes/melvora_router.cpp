/*
 * Builds the route table, the sign-in redirect and the fallback page that the Router works with.
 * The page factories ask the service locator for their cubits when a page is built, not when the
 * table is. What a navigation carries arrives in RouterState::extra as a std::any and is read back
 * by exact type: the drawer looks for its arguments, the error route for an ErrorModel and then
 * for an exception pointer. A payload of another type leads to default arguments or a substitute
 * error, not to a bad cast.
 */
#include "features/common/routes/melvora_router.hpp"

#include <chrono>
#include <stdexcept>

#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "features/authentication/presentation/pin_page.hpp"
#include "features/common/frame/menu_drawer.hpp"
#include "features/common/routes/routes.hpp"
#include "features/error/domain/error_identificator.hpp"
#include "features/error/presentation/error_page.hpp"
#include "features/player/presentation/cubits/library_page_cubit.hpp"
#include "features/player/presentation/cubits/player_page_cubit.hpp"
#include "features/player/presentation/library_page.hpp"
#include "features/player/presentation/player_page.hpp"
#include "features/splash/presentation/cubits/splash_page_cubit.hpp"
#include "features/splash/presentation/splash_page.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

namespace {

constexpr std::chrono::seconds retryDelay{300};

// An absent text is written out as the word "null", so its line in the navigation error's
// description is still there.
std::string orNull(const std::optional<std::string>& text) {
    return text ? *text : "null";
}

// Each splash view gets a new start-up holder when it starts the sequence; a holder that
// cannot be made reaches the uncaught-error handler like a failed start.
std::shared_ptr<QObject> splashPage() {
    return std::make_shared<SplashPage>([]() -> QCoro::Task<> {
        // The holder is a local of the coroutine, so it stays in the frame across the co_await.
        // The lambda captures nothing, so the frame does not depend on the lambda object after a
        // suspension.
        auto cubit = ServiceLocator::instance().get<SplashPageCubit>();
        co_await cubit->startApp();
    });
}

std::shared_ptr<QObject> playerPage(ServiceLocator& locator) {
    return std::make_shared<PlayerPage>(locator.get<PlayerPageCubit>());
}

std::shared_ptr<QObject> pinPage(ServiceLocator& locator) {
    return std::make_shared<PinPage>(locator.get<AuthenticationCubit>());
}

std::shared_ptr<QObject> libraryPage(ServiceLocator& locator) {
    return std::make_shared<LibraryPage>(locator.get<LibraryPageCubit>());
}

// The menu drawer, pushed above the screen that opens it.
std::shared_ptr<QObject> menuDrawer(const RouterState& state) {
    // The pointer form of any_cast gives null instead of throwing when the payload is empty or of
    // another type; the drawer then opens with default player data and offline false.
    const auto* args = std::any_cast<MenuDrawerArgs>(&state.extra);
    return std::make_shared<MenuDrawer>(args ? *args : MenuDrawerArgs{});
}

std::shared_ptr<QObject> errorPage(ErrorModel model) {
    return std::make_shared<ErrorPage>(std::move(model));
}

}  // namespace

ErrorModel MelvoraRouter::errorModelFor(const RouterState& state) {
    if (const auto* model = std::any_cast<ErrorModel>(&state.extra)) {
        return *model;
    }
    // An empty payload is told apart from one of an unknown type, so that the page can say that
    // the error information is missing.
    if (!state.extra.has_value()) {
        return ErrorModel("Missing Error",
                          "An error occurred during navigation: Missing error information",
                          std::make_exception_ptr(std::runtime_error("Missing error information")),
                          StackTrace::empty(), retryDelay);
    }
    std::exception_ptr error;
    // navigateToError sends its error in this form, so the stored type has to stay
    // std::exception_ptr for the cast to find it.
    if (const auto* given = std::any_cast<std::exception_ptr>(&state.extra)) {
        error = *given;
    } else {
        error = std::make_exception_ptr(std::runtime_error("Unrecognised error payload"));
    }
    return ErrorIdentificator::fromErrorObject(error);
}

ErrorModel MelvoraRouter::navigationErrorModel(const RouterState& state) {
    const std::string description =
        "    An error occurred during navigation, the requested route could not be found.\n    " +
        orNull(state.error) + "\n    " + orNull(state.fullPath) + "\n    " + orNull(state.path) +
        "\n    " + orNull(state.fullPath) + "\n    ";
    return ErrorModel("Navigation Error", description,
                      std::make_exception_ptr(std::runtime_error(orNull(state.error))),
                      StackTrace::empty(), retryDelay);
}

// The page factories and the redirect keep a reference to `locator`, so it must outlive the
// returned router.
std::shared_ptr<Router> MelvoraRouter::buildRoutes(ServiceLocator& locator) {
    std::vector<Router::Route> routes = {
        {std::string(routePath(Routes::player)),
         [&locator](const RouterState&) { return playerPage(locator); }},
        {std::string(routePath(Routes::splash)), [](const RouterState&) { return splashPage(); }},
        {std::string(routePath(Routes::pin)),
         [&locator](const RouterState&) { return pinPage(locator); }},
        {std::string(routePath(Routes::library)),
         [&locator](const RouterState&) { return libraryPage(locator); }},
        {std::string(routePath(Routes::error)),
         [](const RouterState& state) { return errorPage(errorModelFor(state)); }},
        {MenuDrawer::routePath, menuDrawer},
    };
    // Returning no value lets the navigation go on. A state without a matched pattern is compared
    // as an empty string, which is none of the exempt paths, so it goes through the sign-in check.
    auto redirect = [&locator](const RouterState& state) -> std::optional<std::string> {
        const std::string pattern = state.fullPath.value_or("");
        // The PIN path has to be exempt: a signed-out player would otherwise be sent from the PIN
        // screen to the PIN screen again. Splash and error can be shown before anyone has signed
        // in.
        if (pattern == routePath(Routes::splash) || pattern == routePath(Routes::pin) ||
            pattern == routePath(Routes::error)) {
            return std::nullopt;
        }
        // The sign-in state is read on each call of the redirect, so a later sign-in or sign-out
        // counts without building the routes again.
        if (!locator.get<AuthenticationCubit>()->isAuthenticated()) {
            return std::string(routePath(Routes::pin));
        }
        return std::nullopt;
    };
    auto unknown = [](const RouterState& state) { return errorPage(navigationErrorModel(state)); };
    return std::make_shared<Router>(std::move(routes), redirect, unknown,
                                    std::string(routePath(Routes::splash)), redirectLimit);
}

}  // namespace melvora
