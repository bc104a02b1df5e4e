#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/stack_trace.hpp"

namespace melvora {

// Base of the program's exception types. Their text form names the type only: a message
// that embeds one carries none of its fields; callers that need details read the fields.
class MelvoraException : public std::exception {
public:
    const char* what() const noexcept override { return typeName_; }

protected:
    explicit MelvoraException(const char* typeName) noexcept : typeName_(typeName) {}

private:
    const char* typeName_;
};

enum class RemoteRequestIssue {
    badRequest,
    unauthorized,
    notFound,
    unprocessableEntity,
    server,
    timeout,
    noConnection,
    cors,
    other
};

// "RemoteRequestIssue.<value>"
std::string toString(RemoteRequestIssue issue);

// The issue of a response whose status lies outside 200–299.
RemoteRequestIssue issueForStatusCode(int statusCode) noexcept;

// A request to the API failed. Logs its message at warning level when created, except for
// `unauthorized`, which the token refresh handles.
class RemoteRequestException : public MelvoraException {
public:
    // For failures that have no HTTP status.
    static constexpr int noStatusCode = 999;

    RemoteRequestException(int statusCode, std::string message, RemoteRequestIssue issue);

    int statusCode() const noexcept { return statusCode_; }
    const std::string& message() const noexcept { return message_; }
    RemoteRequestIssue issue() const noexcept { return issue_; }

private:
    int statusCode_;
    std::string message_;
    RemoteRequestIssue issue_;
};

enum class LocalRequestExceptionIssue { notFound, notReady };

std::string toString(LocalRequestExceptionIssue issue);

// A bucket operation failed, or a local record could not be stored. Logs its message at
// warning level when created, except for `notFound` (a missing value is ordinary).
class LocalRequestException : public MelvoraException {
public:
    LocalRequestException(LocalRequestExceptionIssue issue, std::string message);

    LocalRequestExceptionIssue issue() const noexcept { return issue_; }
    const std::string& message() const noexcept { return message_; }

private:
    LocalRequestExceptionIssue issue_;
    std::string message_;
};

// A text could not be turned into a record. Logs itself at warning level when created;
// producers pass credentials only in masked form.
class ParsingException : public MelvoraException {
public:
    ParsingException(std::string message, std::exception_ptr error, StackTrace stackTrace,
                     std::string responseBody);

    const std::string& message() const noexcept { return message_; }
    const std::exception_ptr& error() const noexcept { return error_; }
    const StackTrace& stackTrace() const noexcept { return stackTrace_; }
    const std::string& responseBody() const noexcept { return responseBody_; }

private:
    std::string message_;
    std::exception_ptr error_;
    StackTrace stackTrace_;
    std::string responseBody_;
};

// A local device facility (a bucket, the secret storage) could not be set up. Its producer
// logs.
class DeviceException : public MelvoraException {
public:
    DeviceException(std::string message, std::exception_ptr error, StackTrace stackTrace);

    const std::string& message() const noexcept { return message_; }
    const std::exception_ptr& error() const noexcept { return error_; }
    const StackTrace& stackTrace() const noexcept { return stackTrace_; }

private:
    std::string message_;
    std::exception_ptr error_;
    StackTrace stackTrace_;
};

enum class AuthenticationExceptionIssue { notFound, notRefreshed, other };

std::string toString(AuthenticationExceptionIssue issue);

// No usable token or player data. Its producers log.
class AuthenticationException : public MelvoraException {
public:
    AuthenticationException(AuthenticationExceptionIssue issue, std::string message);

    AuthenticationExceptionIssue issue() const noexcept { return issue_; }
    const std::string& message() const noexcept { return message_; }

private:
    AuthenticationExceptionIssue issue_;
    std::string message_;
};

// A file operation failed. Its producers log the message with the error.
class FileHelperException : public MelvoraException {
public:
    FileHelperException(std::string message, StackTrace stackTrace, std::exception_ptr error);

    const std::string& message() const noexcept { return message_; }
    const StackTrace& stackTrace() const noexcept { return stackTrace_; }
    const std::exception_ptr& error() const noexcept { return error_; }

private:
    std::string message_;
    StackTrace stackTrace_;
    std::exception_ptr error_;
};

// A state holder's repository operation failed.
class EntityBlocFailure : public MelvoraException {
public:
    explicit EntityBlocFailure(std::string message);

    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

}  // namespace melvora
