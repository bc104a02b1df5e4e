#include "features/common/report_scope.hpp"

#include <stdexcept>

#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/error_reporting/error_reporting_client.hpp"
#include "platform/error_text.hpp"
#include "platform/platform_exception.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

namespace {

// The player's shop name and token subject. Throws while no zone is signed in, or when the
// token is not a JWT.
std::map<std::string, std::string> playerInfo(ServiceLocator& locator) {
    const auto& playerData = locator.get<AuthenticationCubit>()->state();
    if (!playerData) {
        throw std::runtime_error("No player data available");
    }
    return {{"playerName", playerData->shopName},
            {"uuid", locator.get<HttpHelper>()->getTokenSub()}};
}

QCoro::Task<> done() {
    co_return;
}

}  // namespace

std::map<std::string, std::string> additionalReportScope(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const PlatformException& e) {
        return {{"PlatformExceptionCode", e.code()},
                {"PlatformExceptionMessage", e.message()},
                {"PlatformExceptionDetails", e.details()}};
    } catch (...) {
        return {};
    }
}

QCoro::Task<> configureReportScope(std::exception_ptr error, ServiceLocator& locator,
                                   ErrorReportingClient& client) {
    // Not a coroutine itself: the references are used before the call returns and are
    // never kept in a frame that could outlive what they name.
    try {
        auto info = playerInfo(locator);
        auto additional = additionalReportScope(error);
        client.setContext("playerInfo", std::move(info));
        client.setContext("additional", std::move(additional));
    } catch (...) {
        logger("It was not possible retrieving appPlayer and uuid: \n" +
                   errorText(std::current_exception()),
               LogLevel::warning);
    }
    return done();
}

}  // namespace melvora
