/*
 * Stamps each message with the clock's current time and passes it to the registered LoggerService,
 * so initializeLogger has to complete before lines can reach the file logger it creates.
 */
#include "melvora_core/logger/logger.hpp"

#include "melvora_core/logger/logger_service.hpp"
#include "melvora_core/logger/mv_logger.hpp"
#include "platform/clock.hpp"
#include "platform/debug_log.hpp"
#include "platform/error_text.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

void logger(std::string_view message, LogLevel level, std::exception_ptr error) noexcept {
    // The function is noexcept, so an exception escaping from the clock, the string building or
    // the service lookup would end the program.
    try {
        std::string text = "[" + clock().now().toString() + "] ";
        text += message;
        ServiceLocator::instance().get<LoggerService>()->log(text, error, level);
    } catch (...) {
        debugLog("Error while logging: " + errorText(std::current_exception()));
    }
}

QCoro::Task<> initializeLogger(std::filesystem::path baseFolder) {
    try {
        std::shared_ptr<LoggerService> service =
            co_await MvLogger::createInstance(std::move(baseFolder));
        // Reached only once the logger exists, so a failed creation registers nothing.
        ServiceLocator::instance().registerSingleton<LoggerService>(std::move(service));
    } catch (...) {
        debugLog("Error initializing logger: " + errorText(std::current_exception()));
        throw;
    }
}

}  // namespace melvora
