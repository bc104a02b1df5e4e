#pragma once

#include <chrono>
#include <exception>
#include <string>

#include "platform/stack_trace.hpp"

namespace melvora {

// Everything the error page shows, and what it retries after.
class ErrorModel {
public:
    static constexpr std::chrono::seconds defaultRetryDelay{300};

    ErrorModel(std::string title, std::string description, std::exception_ptr error,
               StackTrace stackTrace, std::chrono::seconds retryDelay = defaultRetryDelay);

    // The server refused the player (status 402): "Suspended player", "Please contact
    // support", the default retry delay.
    static ErrorModel suspendedPlayer(std::exception_ptr error, StackTrace stackTrace);

    const std::string& title() const noexcept { return title_; }
    const std::string& description() const noexcept { return description_; }
    const std::exception_ptr& error() const noexcept { return error_; }
    // The error's text form, taken when the model was built.
    const std::string& errorText() const noexcept { return errorText_; }
    const StackTrace& stackTrace() const noexcept { return stackTrace_; }
    std::chrono::seconds retryDelay() const noexcept { return retryDelay_; }
    // Built by suspendedPlayer: the page asks the server whether the suspension still holds.
    bool isSuspension() const noexcept { return suspension_; }

    // The error's text, a blank line, the stack trace.
    std::string errorDescription() const;
    // A framed block of title, description and errorDescription, for the log file.
    std::string log() const;

    friend bool operator==(const ErrorModel&, const ErrorModel&) = default;

private:
    std::string title_;
    std::string description_;
    std::exception_ptr error_;
    std::string errorText_;
    StackTrace stackTrace_;
    std::chrono::seconds retryDelay_;
    bool suspension_ = false;
};

}  // namespace melvora
