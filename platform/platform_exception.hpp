#pragma once

#include <stdexcept>
#include <string>

namespace melvora {

// A failure reported by an operating-system facility (secret storage, volume, folders),
// with the facility's own code, message and details.
class PlatformException : public std::runtime_error {
public:
    PlatformException(std::string code, std::string message, std::string details = {})
        : std::runtime_error("PlatformException(" + code + ", " + message + ", " + details + ")"),
          code_(std::move(code)),
          message_(std::move(message)),
          details_(std::move(details)) {}

    const std::string& code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& details() const noexcept { return details_; }

private:
    std::string code_;
    std::string message_;
    std::string details_;
};

}  // namespace melvora
