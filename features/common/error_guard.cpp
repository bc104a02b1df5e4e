/*
 * Takes an uncaught error through a report, a log entry and an error page, in that order.
 * install() registers a callback that starts handle() for each error it receives. The report scope
 * is awaited before the capture, so it is in place when the report is made.
 */
#include "features/common/error_guard.hpp"

#include <chrono>

#include "features/common/report_scope.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/debug_log.hpp"
#include "platform/detach.hpp"
#include "platform/error_reporting/error_reporting_client.hpp"
#include "platform/error_text.hpp"
#include "platform/uncaught_error.hpp"

namespace melvora {

ErrorGuard::ErrorGuard(ServiceLocator& locator, ErrorReportingClient& client, ShowError showError)
    : locator_(locator), client_(client), showError_(std::move(showError)) {}

void ErrorGuard::install() {
    setUncaughtErrorHandler([this](std::exception_ptr error, StackTrace stackTrace) {
        // The callback cannot await, so the coroutine runs detached and must deal with its own
        // failures.
        detach(handle(std::move(error), std::move(stackTrace)));
    });
}

QCoro::Task<> ErrorGuard::handle(std::exception_ptr error, StackTrace stackTrace) {
    try {
        co_await configureReportScope(error, locator_, client_);
        client_.captureException(error, stackTrace);
        // A failing logger falls back to the debug log and does not keep the error page from
        // showing.
        try {
            logger("Unknown error", LogLevel::error, error);
        } catch (...) {
            debugLog("Unknown error: " + errorText(std::current_exception()) + "\n" +
                     errorText(error) + "\n" + stackTrace.toString());
        }
        if (showError_) {
            showError_(ErrorModel("Uncaught exception", "Contact support", error, stackTrace,
                                  std::chrono::seconds(300)));
        }
    } catch (...) {
        // Escaping from here would come straight back to this handler.
        debugLog("Uncaught-error handler failed: " + errorText(std::current_exception()) +
                 "\nwhile handling: " + errorText(error));
    }
}

}  // namespace melvora
