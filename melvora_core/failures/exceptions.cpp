/*
 * Builds the exception types and gives their issue values a text form. Each constructor passes a
 * type name to MelvoraException and moves its arguments into the members. Creating a
 * RemoteRequestException, LocalRequestException or ParsingException can also write to the log, so
 * that effect comes from construction, whether or not the object is ever thrown. The other types
 * stay silent and leave logging to the code that raises them.
 */
#include "melvora_core/failures/exceptions.hpp"

#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"

namespace melvora {

// The switch has no default label, so a compiler that checks enum switches can report an
// enumerator added without a text.
std::string toString(RemoteRequestIssue issue) {
    switch (issue) {
        case RemoteRequestIssue::badRequest:
            return "RemoteRequestIssue.badRequest";
        case RemoteRequestIssue::unauthorized:
            return "RemoteRequestIssue.unauthorized";
        case RemoteRequestIssue::notFound:
            return "RemoteRequestIssue.notFound";
        case RemoteRequestIssue::unprocessableEntity:
            return "RemoteRequestIssue.unprocessableEntity";
        case RemoteRequestIssue::server:
            return "RemoteRequestIssue.server";
        case RemoteRequestIssue::timeout:
            return "RemoteRequestIssue.timeout";
        case RemoteRequestIssue::noConnection:
            return "RemoteRequestIssue.noConnection";
        case RemoteRequestIssue::cors:
            return "RemoteRequestIssue.cors";
        case RemoteRequestIssue::other:
            return "RemoteRequestIssue.other";
    }
    // Reached only if the enum holds a number outside its enumerators, say after a cast; without
    // this return the function would run off its end.
    return "RemoteRequestIssue.other";
}

// Only four codes have an issue of their own; 403 and 503 both become `server`. So would 200, so
// the caller must sort out successes first. The issues timeout, noConnection, cors and other never
// come from here.
RemoteRequestIssue issueForStatusCode(int statusCode) noexcept {
    switch (statusCode) {
        case 400:
            return RemoteRequestIssue::badRequest;
        case 401:
            return RemoteRequestIssue::unauthorized;
        case 404:
            return RemoteRequestIssue::notFound;
        case 422:
            return RemoteRequestIssue::unprocessableEntity;
        default:
            return RemoteRequestIssue::server;
    }
}

// The base keeps only the pointer to the type name, so it must be a string literal or something
// else that outlives the exception.
RemoteRequestException::RemoteRequestException(int statusCode, std::string message,
                                               RemoteRequestIssue issue)
    : MelvoraException("RemoteRequestException"),
      statusCode_(statusCode),
      message_(std::move(message)),
      issue_(issue) {
    if (issue_ != RemoteRequestIssue::unauthorized) {
        // Uses the member, because the `message` parameter was already moved from.
        logger(message_, LogLevel::warning);
    }
}

std::string toString(LocalRequestExceptionIssue issue) {
    // Whatever is not `notFound` reads as notReady, so a third enumerator would need its own
    // branch here.
    return issue == LocalRequestExceptionIssue::notFound ? "LocalRequestExceptionIssue.notFound"
                                                         : "LocalRequestExceptionIssue.notReady";
}

LocalRequestException::LocalRequestException(LocalRequestExceptionIssue issue, std::string message)
    : MelvoraException("LocalRequestException"), issue_(issue), message_(std::move(message)) {
    if (issue_ != LocalRequestExceptionIssue::notFound) {
        logger(message_, LogLevel::warning);
    }
}

ParsingException::ParsingException(std::string message, std::exception_ptr error,
                                   StackTrace stackTrace, std::string responseBody)
    : MelvoraException("ParsingException"),
      message_(std::move(message)),
      error_(std::move(error)),
      stackTrace_(std::move(stackTrace)),
      responseBody_(std::move(responseBody)) {
    // The whole response body goes into the log entry, so any masking must happen before
    // construction.
    logger("Parsing Exception: " + message_ + "\nError: " + errorText(error_) +
               "\nResponse Body: " + responseBody_ + "\nStacktrace: " + stackTrace_.toString(),
           LogLevel::warning);
}

DeviceException::DeviceException(std::string message, std::exception_ptr error,
                                 StackTrace stackTrace)
    : MelvoraException("DeviceException"),
      message_(std::move(message)),
      error_(std::move(error)),
      stackTrace_(std::move(stackTrace)) {}

std::string toString(AuthenticationExceptionIssue issue) {
    switch (issue) {
        case AuthenticationExceptionIssue::notFound:
            return "AuthenticationExceptionIssue.notFound";
        case AuthenticationExceptionIssue::notRefreshed:
            return "AuthenticationExceptionIssue.notRefreshed";
        case AuthenticationExceptionIssue::other:
            return "AuthenticationExceptionIssue.other";
    }
    return "AuthenticationExceptionIssue.other";
}

AuthenticationException::AuthenticationException(AuthenticationExceptionIssue issue,
                                                 std::string message)
    : MelvoraException("AuthenticationException"), issue_(issue), message_(std::move(message)) {}

// Takes the stack trace before the error, the reverse of ParsingException and DeviceException.
FileHelperException::FileHelperException(std::string message, StackTrace stackTrace,
                                         std::exception_ptr error)
    : MelvoraException("FileHelperException"),
      message_(std::move(message)),
      stackTrace_(std::move(stackTrace)),
      error_(std::move(error)) {}

EntityBlocFailure::EntityBlocFailure(std::string message)
    : MelvoraException("EntityBlocFailure"), message_(std::move(message)) {}

}  // namespace melvora
