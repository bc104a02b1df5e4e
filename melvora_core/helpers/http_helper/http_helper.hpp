#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "melvora_core/failures/exceptions.hpp"

namespace melvora {

// Header name and value pairs, sent in this order.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The fixed text that stands in log and error texts for a PIN, token, refresh key or
// authorization header value.
inline constexpr std::string_view secretMask = "*****";

// `text` with the values of the query parameters "code" (the PIN) and "key" (the
// token-refresh key) replaced by secretMask, wherever they appear in it. A value ends at
// "&", "#", a quote or white space, so URLs are shown fully percent-encoded. Never throws
// beyond std::bad_alloc.
std::string maskQuerySecrets(std::string_view text);

// `text` with every occurrence of each non-empty value of `secrets` replaced by secretMask
// (longer values first, so that one holding another goes whole).
std::string maskSecretValues(std::string text, std::vector<std::string> secrets);

// The HTTP methods a request can use, in this order.
enum class RequestType { get, post, patch, put, delete_, head };

// "RequestType.<value>"
std::string toString(RequestType type);
// The method name on the wire: "GET", "POST", ...
std::string methodName(RequestType type);

// The TLS handshake with the server failed (for instance its certificate is not trusted).
// `osError` carries the first certificate verification error when there was one.
class HandshakeException : public std::runtime_error {
public:
    struct OsError {
        int code = 0;
        std::string message;
    };

    explicit HandshakeException(std::string message, std::optional<OsError> osError = {});

    const std::string& message() const noexcept { return message_; }
    const std::optional<OsError>& osError() const noexcept { return osError_; }

private:
    std::string message_;
    std::optional<OsError> osError_;
};

// The HTTP exchange broke (the connection closed before or while the response came, the
// server broke the protocol). `url` is already masked.
class HttpClientException : public std::runtime_error {
public:
    HttpClientException(std::string message, std::string url);

    const std::string& message() const noexcept { return message_; }
    const std::string& url() const noexcept { return url_; }

private:
    std::string message_;
    std::string url_;
};

// The request could not reach the server (connection refused, unknown host, ...) or was
// cancelled. The text names the masked URL.
class NetworkException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Recovery steps the wiring installs. A hook that is not set is skipped: the failure then
// reaches the caller as if `noCallbacks` were on.
struct HttpHooks {
    // Obtains and stores a new token and returns it (status 401).
    std::function<QCoro::Task<std::string>()> onRefreshToken;
    // Reports the suspended player (status 402); the caller still gets the exception.
    std::function<QCoro::Task<>()> onSuspendedApp;
    // Installs a security context that trusts the pinned root and a new HTTP client in the
    // service locator (TLS handshake failure). Runs at most once in the helper's life.
    std::function<QCoro::Task<>()> onUpdateSecurityContext;
};

// The single gateway to the REST API. Each request looks up the HTTP client
// (QNetworkAccessManager) and the TLS security context (QSslConfiguration) in the service
// locator, so replacements take effect from the next request on. Requests run
// concurrently on the event loop; each reads `token` when it starts. The helper must
// outlive its running requests (it is a process-long singleton).
class HttpHelper {
public:
    static constexpr std::chrono::seconds defaultTimeout{30};

    // What was sent, as the messages show it: the URL with its secrets masked, and the
    // headers this helper set (authorization included, masked when written out).
    // `secrets` holds the token, PIN and refresh key sent, in the forms an answer may echo
    // them: masked wherever the dump shows them.
    struct SentRequest {
        std::string method;
        std::string url;
        HttpHeaders headers;
        std::optional<std::string> body;
        std::vector<std::string> secrets = {};
    };

    struct Response {
        int statusCode = 0;
        std::string reasonPhrase;
        HttpHeaders headers;
        std::string body;
    };

    HttpHelper(std::string baseUrl, HttpHooks hooks,
               std::chrono::microseconds timeout = defaultTimeout);

    const std::string& baseUrl() const noexcept { return baseUrl_; }
    const std::string& token() const noexcept { return token_; }
    void setToken(std::string token) { token_ = std::move(token); }
    bool securityContextUpdated() const noexcept { return securityContextUpdated_; }
    std::chrono::microseconds timeout() const noexcept { return timeout_; }
    const HttpHooks& hooks() const noexcept { return hooks_; }
    void setHooks(HttpHooks hooks) { hooks_ = std::move(hooks); }
    // How many responses with a status have arrived so far, whatever their status or body:
    // a failure during which this grew did reach the server.
    std::uint64_t answersReceived() const noexcept { return answersReceived_; }

    // The body text of a 2xx response to a request of `route` (starting with "/", query
    // included) below the base URL. Every failure is a RemoteRequestException, except
    // failures of a recovery hook or of the one retry after it, which pass unchanged.
    QCoro::Task<std::string> get(std::string route, HttpHeaders extraHeaders = {});
    QCoro::Task<std::string> post(std::string route, std::string body, bool noCallbacks = false);
    QCoro::Task<std::string> put(std::string route, std::string body);

    // `noCallbacks` switches the three recovery hooks off (the token refresh itself uses it,
    // so a failing refresh cannot start another one).
    QCoro::Task<std::string> request(HttpHeaders extraHeaders, bool noCallbacks, std::string route,
                                     RequestType type,
                                     std::optional<std::string> body = std::nullopt);

    // One exchange with the server, no recovery: the body text of a 2xx response. Redirects
    // are not followed (a 3xx is a bad status). Throws RemoteRequestException for a bad
    // status or a time-out, HandshakeException, HttpClientException or NetworkException
    // for transport failures, std::invalid_argument, before anything is sent, when a
    // header name or value (the token included) holds a CR, LF or NUL, and whatever the
    // service locator throws when the client or security context is missing.
    QCoro::Task<std::string> executeRequest(std::optional<std::string> body,
                                            HttpHeaders extraHeaders, std::string route,
                                            std::string token, RequestType type) const;

    // The body of a 2xx response; otherwise throws the RemoteRequestException of the status
    // with the request dump as its message. A body that is not UTF-8 throws
    // std::runtime_error whatever the status.
    static std::string validateResponse(const SentRequest& request, const Response& response);

    // The request and response dump of a bad status, secrets masked.
    static std::string requestDump(const SentRequest& request, const Response& response);

    // The RemoteRequestException a failure of executeRequest becomes (logged when built,
    // except `unauthorized`); a RemoteRequestException is returned unchanged.
    static RemoteRequestException handleError(std::exception_ptr failure);
    static RemoteRequestException handleHandshakeException(const HandshakeException& failure);

    // The "sub" claim of `token` read as a JWT (payload decoded, not verified); empty when
    // there is none. Throws std::invalid_argument when the token is not a JWT (the empty
    // token included) or "sub" is not a text.
    std::string getTokenSub() const;

private:
    std::string baseUrl_;
    HttpHooks hooks_;
    std::chrono::microseconds timeout_;
    std::string token_;
    bool securityContextUpdated_ = false;
    mutable std::uint64_t answersReceived_ = 0;
};

// The "sub" claim of a JWT, as HttpHelper::getTokenSub.
std::string jwtSubject(std::string_view token);

}  // namespace melvora
