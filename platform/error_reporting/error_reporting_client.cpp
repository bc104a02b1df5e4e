/*
 * Turns an exception and its stack trace into a JSON event and posts it to an endpoint derived
 * from the DSN. A valid endpoint is the only switch: until init has accepted a non-empty DSN,
 * captures return at once. Named contexts are copied into each event, and init clears them, so
 * they have to be set after it. Failures to build or send a report go to the debug log and never
 * to the caller.
 */
#include "platform/error_reporting/error_reporting_client.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <typeinfo>

#include "platform/clock.hpp"
#include "platform/debug_log.hpp"
#include "platform/error_text.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

namespace {

std::string exceptionType(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to reach the object behind an exception_ptr. The reference lets
        // typeid see the dynamic type, whose name is spelled as the compiler spells it.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return typeid(e).name();
    } catch (...) {
        return "unknown";
    }
}

}  // namespace

ErrorReportingClient& ErrorReportingClient::instance() {
    static ErrorReportingClient client;
    return client;
}

void ErrorReportingClient::init(const std::string& dsn, const std::string& release) {
    // Runs before the DSN is looked at, so an empty or malformed one leaves sending off instead of
    // keeping the earlier endpoint.
    reset();
    release_ = release;
    if (dsn.empty()) {
        return;
    }
    const QUrl url(QString::fromStdString(dsn), QUrl::StrictMode);
    // The last path segment is the project; a path ending in a slash gives an empty one and is
    // refused below.
    const QString project = url.path().section('/', -1);
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") ||
        url.userName().isEmpty() || url.host().isEmpty() || project.isEmpty()) {
        throw std::invalid_argument("Malformed error-reporting DSN");
    }
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    // A DSN without a port yields -1, which leaves the endpoint's port unset too.
    endpoint.setPort(url.port());
    // Keeps whatever precedes the project, for services hosted under a path: "/errors/42" becomes
    // "/errors/api/42/store/", and "/42" becomes "/api/42/store/".
    const QString prefix = url.path().section('/', 0, -2);
    endpoint.setPath(prefix + "/api/" + project + "/store/");
    endpoint_ = endpoint;
    publicKey_ = url.userName().toStdString();
}

void ErrorReportingClient::setContext(const std::string& name, Context values) noexcept {
    try {
        // Replaces a context of the same name as a whole; the old values are not merged in.
        contexts_[name] = std::move(values);
    } catch (...) {
        debugLog("Error reporting: could not set context " + name);
    }
}

void ErrorReportingClient::captureException(std::exception_ptr error,
                                            const StackTrace& stackTrace) noexcept {
    if (!isEnabled()) {
        return;
    }
    try {
        using nlohmann::ordered_json;
        ordered_json frames = ordered_json::array();
        // Sentry lists the innermost frame last.
        for (auto it = stackTrace.frames().rbegin(); it != stackTrace.frames().rend(); ++it) {
            frames.push_back({{"function", *it}});
        }
        ordered_json exception = {{"type", exceptionType(error)}, {"value", errorText(error)}};
        if (!frames.empty()) {
            exception["stacktrace"] = {{"frames", frames}};
        }
        ordered_json contexts = ordered_json::object();
        for (const auto& [name, values] : contexts_) {
            contexts[name] = ordered_json(values);
        }
        // Reports are sent before the services may be wired: the registered clock when
        // there is one.
        const double now =
            ServiceLocator::instance().isRegistered<Clock>()
                ? static_cast<double>(clock().nowUtc().microsecondsSinceEpoch()) / 1e6
                : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                      .count();
        ordered_json event = {
            {"event_id", QUuid::createUuid().toString(QUuid::Id128).toStdString()},
            {"timestamp", now},
            {"platform", "native"},
            {"level", "error"},
            {"release", release_},
            {"exception", {{"values", ordered_json::array({exception})}}},
            {"contexts", contexts},
        };

        // Created at the first report and then reused; the client is its parent and so owns it.
        if (!network_) {
            network_ = new QNetworkAccessManager(this);
        }
        QNetworkRequest request(endpoint_);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("X-Sentry-Auth",
                             QByteArray("Sentry sentry_version=7, sentry_client=melvora-player/") +
                                 QByteArray::fromStdString(release_) +
                                 ", sentry_key=" + QByteArray::fromStdString(publicKey_));
        // Thirty seconds without progress abort the transfer, so a stalled server cannot hold the
        // reply forever.
        request.setTransferTimeout(30'000);
        // Exception texts may not be valid UTF-8, on which dump() throws by default; with replace
        // the bad bytes are substituted and the report still goes out.
        QNetworkReply* reply =
            network_->post(request, QByteArray::fromStdString(event.dump(
                                        -1, ' ', false, ordered_json::error_handler_t::replace)));
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
            if (reply->error() != QNetworkReply::NoError) {
                debugLog("Error reporting: sending failed: " + reply->errorString().toStdString());
            }
            // The reply is ours to release, but it is still emitting its signal here, so deletion
            // waits for the event loop.
            reply->deleteLater();
        });
    } catch (...) {
        debugLog("Error reporting: could not send: " + errorText(std::current_exception()));
    }
}

// The network manager is kept, so reports already on their way are not cut off.
void ErrorReportingClient::reset() {
    endpoint_ = QUrl();
    publicKey_.clear();
    release_.clear();
    contexts_.clear();
}

}  // namespace melvora
