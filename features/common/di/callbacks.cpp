// The operations that tie the features together where no single feature owns the work:
// the HTTP helper's recovery hooks, the full content sync and the download check.
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <chrono>

#include "features/authentication/domain/repositories/authentication_repository.hpp"
#include "features/common/di/dependency_injection.hpp"
#include "features/common/routes/routes.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "melvora_core/failures/error_model.hpp"
#include "melvora_core/helpers/http_helper/security_context_generator.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

QCoro::Task<> DependencyInjection::updateSecurityContext() {
    locator_.setAllowReassignment(true);
    try {
        locator_.registerSingleton<QSslConfiguration>(
            std::make_shared<QSslConfiguration>(SecurityContextGenerator::pinnedAws()));
        // A client remembers a failed handshake per host: the retry needs a new one.
        locator_.registerSingleton<QNetworkAccessManager>(
            std::make_shared<QNetworkAccessManager>());
        locator_.setAllowReassignment(false);
        logger("Security context updated", LogLevel::trace);
    } catch (...) {
        locator_.setAllowReassignment(false);
        logger("There was an error updating the security context: " +
                   errorText(std::current_exception()),
               LogLevel::error, std::current_exception());
    }
    co_return;
}

QCoro::Task<> DependencyInjection::suspendedApp() {
    navigateTo(Routes::error,
               ErrorModel("Suspended player", "Please contact support",
                          std::make_exception_ptr(std::runtime_error("Suspended player")),
                          StackTrace::empty(), std::chrono::seconds(300)));
    co_return;
}

QCoro::Task<std::string> DependencyInjection::refreshToken() {
    logger("Refreshing token", LogLevel::trace);
    std::exception_ptr failure;
    try {
        co_return co_await locator_.get<AuthenticationRepository>()->refreshToken();
    } catch (...) {
        failure = std::current_exception();
    }
    logger("There was an error refreshing the token: " + errorText(failure), LogLevel::error,
           failure);
    co_await deleteToken();
    std::rethrow_exception(failure);
}

QCoro::Task<> DependencyInjection::deleteToken() {
    logger("Deleting token", LogLevel::trace);
    co_await locator_.get<AuthenticationRepository>()->deleteToken();
    if (auto sessions = sessionCubit_.lock()) {
        sessions->cancelTimer();
    }
    navigateTo(Routes::splash);
}

}  // namespace melvora
