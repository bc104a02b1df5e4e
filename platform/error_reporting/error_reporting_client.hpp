#pragma once

#include <QObject>
#include <QUrl>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "platform/stack_trace.hpp"

class QNetworkAccessManager;

namespace melvora {

// Reports uncaught errors to a Sentry-compatible service. The DSN has the form
// "https://<public key>@<host>[:port]/<project id>"; an empty DSN turns sending off.
// Events carry the named contexts set on the scope.
class ErrorReportingClient : public QObject {
    Q_OBJECT
public:
    using Context = std::map<std::string, std::string>;

    static ErrorReportingClient& instance();

    // Throws std::invalid_argument for a DSN that is neither empty nor well formed.
    void init(const std::string& dsn, const std::string& release);
    bool isEnabled() const noexcept { return endpoint_.isValid(); }

    void setContext(const std::string& name, Context values) noexcept;
    std::map<std::string, Context> contexts() const { return contexts_; }

    // Sends in the background; never throws, never waits.
    void captureException(std::exception_ptr error, const StackTrace& stackTrace) noexcept;

    // Back to the state before init (tests).
    void reset();

private:
    QUrl endpoint_;
    std::string publicKey_;
    std::string release_;
    std::map<std::string, Context> contexts_;
    QNetworkAccessManager* network_ = nullptr;
};

}  // namespace melvora
