/*
 * Passes uncaught errors to one replaceable process-wide handler, with the debug log as the
 * fallback.
 */
#include "platform/uncaught_error.hpp"

#include "platform/debug_log.hpp"
#include "platform/error_text.hpp"

namespace melvora {

namespace {

UncaughtErrorHandler& handler() {
    static UncaughtErrorHandler instance;
    return instance;
}

}  // namespace

void setUncaughtErrorHandler(UncaughtErrorHandler newHandler) {
    handler() = std::move(newHandler);
}

void reportUncaughtError(std::exception_ptr error, StackTrace stackTrace) noexcept {
    try {
        // Calls a copy, so the handler may install another one while it runs.
        if (auto h = handler()) {
            // The error is copied, not moved, because the catch branch still needs it.
            h(error, std::move(stackTrace));
            return;
        }
        debugLog("Uncaught error: " + errorText(error) + "\n" + stackTrace.toString());
    } catch (...) {
        debugLog("Uncaught error handler failed: " + errorText(std::current_exception()) +
                 "\nwhile handling: " + errorText(error));
    }
}

}  // namespace melvora
