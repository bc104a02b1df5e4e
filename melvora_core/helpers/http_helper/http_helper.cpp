/*
 * Sends the API requests through Qt's network client and returns the body of a 2xx answer as text;
 * other outcomes end as exceptions. `request` runs one exchange through `executeRequest`, which
 * builds the headers, waits for the reply under a size limit and a deadline, and hands the answer
 * to `validateResponse`. When that fails, `request` may run a hook (security context, suspension,
 * token refresh) and send again, or lets `handleError` turn the failure into a
 * RemoteRequestException. Calls overlap at their awaits and share the token, the hooks and the
 * security-context flag. The service locator must hold a network client and a TLS configuration
 * before a request runs.
 */
#include "melvora_core/helpers/http_helper/http_helper.hpp"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include <qcoro/qcoronetworkreply.h>

#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/helpers/http_helper/host_map.hpp"
#include "platform/clock.hpp"
#include "platform/error_text.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

namespace {

constexpr int noStatus = RemoteRequestException::noStatusCode;

bool isUtf8(const std::string& bytes) {
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // keep it and wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // `decode` returns a lazy result. Converting it to a QString does the decoding, so without
    // this unused variable `hasError` would have nothing to report.
    const QString decoded = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    (void)decoded;
    return !decoder.hasError();
}

// HTTP header names ignore case, so an extra header spelled "Authorization" is masked like the
// lower-case one set here.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return QByteArrayView(a.data(), qsizetype(a.size()))
               .compare(QByteArrayView(b.data(), qsizetype(b.size())), Qt::CaseInsensitive) == 0;
}

// One header per line, "name: value", the authorization value masked.
std::string headerLines(const HttpHeaders& headers) {
    std::string text;
    for (const auto& [name, value] : headers) {
        text += name;
        text += ": ";
        text += equalsIgnoringCase(name, "authorization") ? std::string(secretMask) : value;
        text += '\n';
    }
    return text;
}

// Keeps a missing body apart from a text: no body gives null, the text null gives "null" in
// quotes. Invalid UTF-8 is replaced, because by default `dump` throws on it and the report of the
// real failure would be lost.
std::string jsonString(const std::optional<std::string>& body) {
    if (!body) {
        return "null";
    }
    return nlohmann::json(*body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

QByteArray toBytes(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string toStdString(const QByteArray& bytes) {
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Keeps a little more of a body that was stopped for its size than any answer may hold, so
// that its reader refuses it for its size, and drops a character cut in two at its end.
void cutAnswer(std::string& body) {
    // Four spare bytes leave room for the cut below. A body that had at least limit + 4 bytes
    // loses at most three more, the longest piece of an unfinished character, and so still exceeds
    // the limit.
    body.resize(std::min(body.size(), maxJsonAnswerBytes + 4));
    std::size_t lead = body.size();
    // Steps back over continuation bytes (10xxxxxx) to just behind the byte that starts the last
    // character. For an ending E2 82, `lead` moves back by one and `first` becomes E2.
    while (lead > 0 && body.size() - lead < 4 &&
           (static_cast<unsigned char>(body[lead - 1]) & 0xC0) == 0x80) {
        --lead;
    }
    // The body is empty or holds nothing but continuation bytes; there is no start byte to read at
    // `lead - 1`.
    if (lead == 0) {
        return;
    }
    const auto first = static_cast<unsigned char>(body[lead - 1]);
    // The length follows from the start byte. E2 announces three bytes; with only E2 82 present, 2
    // < 3 and both are dropped. A stray continuation byte would get length 2 here, which is why
    // the next test also asks for at least C0.
    const std::size_t length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
    if (first >= 0xC0 && body.size() - (lead - 1) < length) {
        body.resize(lead - 1);
    }
}

// Opens a request of the method of `type` on `client`.
QNetworkReply* openRequest(QNetworkAccessManager& client, const QNetworkRequest& request,
                           RequestType type, const std::optional<std::string>& body) {
    // Post, patch and put send an empty body when none is given, while get and delete keep "no
    // body" apart from an empty one. Head ignores the body.
    const QByteArray data = body ? toBytes(*body) : QByteArray();
    switch (type) {
        case RequestType::get:
            // `get` is called without data, so a GET with a body goes out as a custom request;
            // DELETE below does the same.
            return body ? client.sendCustomRequest(request, "GET", data) : client.get(request);
        case RequestType::post:
            return client.post(request, data);
        case RequestType::patch:
            return client.sendCustomRequest(request, "PATCH", data);
        case RequestType::put:
            return client.put(request, data);
        case RequestType::delete_:
            return body ? client.sendCustomRequest(request, "DELETE", data)
                        : client.deleteResource(request);
        case RequestType::head:
            return client.head(request);
    }
    // Reached only by a value cast from outside the enumeration.
    throw std::invalid_argument("Unknown request type");
}

// The coroutine can be resumed from inside one of the reply's own signals, or from its `abort`
// call. Deleting the reply directly would destroy it while its code is still running, so the
// deletion waits for the event loop.
struct DeleteLater {
    void operator()(QNetworkReply* reply) const noexcept { reply->deleteLater(); }
};

// Errors that Qt derives from the HTTP status (400 and 418 become "invalid operation", 407
// a proxy error, the other 4xx content errors, 5xx server errors): the response itself
// arrived whole.
bool isStatusError(QNetworkReply::NetworkError error) {
    // These are Qt's error numbers, not HTTP statuses: a 404 arrives as ContentNotFoundError
    // (203), a 500 as InternalServerError (401). Connection errors, proxy errors other than 407
    // and ProtocolFailure (399) stay outside the ranges.
    const int code = int(error);
    return error == QNetworkReply::NoError ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           error == QNetworkReply::ProxyAuthenticationRequiredError ||
           (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

// Throws std::invalid_argument when a header would break the request apart: a line break
// in a name or value ends the header early and lets the rest pass as a header or body of
// its own. The text names the header, never its value.
void checkHeaders(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        const auto breaks = [](const std::string& text) {
            // The explicit length 3 is needed: built from the plain literal, the view would end
            // before the NUL and leave it out of the search.
            return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
        };
        if (breaks(name) || breaks(value)) {
            throw std::invalid_argument(
                "The header \"" + name +
                "\" holds a line break or a NUL character; the request was not sent");
        }
    }
}

// The URL as the messages and the log show it: fully percent-encoded, so that the mask
// sees every secret query value whole (a decoded blank would end it early).
std::string shownUrl(const QUrl& url) {
    return maskQuerySecrets(toStdString(url.toEncoded(QUrl::FullyEncoded)));
}

// The token and the values of the "code" and "key" query parameters of `url`, each as
// sent, decoded, and written in a JSON string (ASCII-only or not), as an answer may quote
// them.
std::vector<std::string> secretsOf(const QUrl& url, const std::string& token) {
    // The list goes to `maskSecretValues`, which copes with duplicates, so the forms of a plain
    // value may be identical.
    std::vector<std::string> secrets;
    const auto add = [&secrets](const std::string& value) {
        if (value.empty()) {
            return;
        }
        secrets.push_back(value);
        for (const bool ascii : {false, true}) {
            // Dumping adds surrounding quotes, and the `substr` below removes them, since an
            // answer may hold the value within a longer string. For a"b the dump is "a\"b" and the
            // stored form a\"b.
            const std::string quoted = nlohmann::json(value).dump(
                -1, ' ', ascii, nlohmann::json::error_handler_t::replace);
            secrets.push_back(quoted.substr(1, quoted.size() - 2));
        }
    };
    add(token);
    const QUrlQuery query(url);
    for (const char* name : {"code", "key"}) {
        // A value sent as a%20b is stored in that form and, through the percent-decoding below, as
        // "a b".
        for (const QString& value : query.allQueryItemValues(name, QUrl::FullyEncoded)) {
            add(value.toStdString());
            add(QUrl::fromPercentEncoding(value.toUtf8()).toStdString());
        }
    }
    return secrets;
}

// Maps Qt's error to the exception types that `request` and `handleError` tell apart. `hasStatus`
// says whether a status line had arrived before the connection failed.
std::exception_ptr transportFailure(const QNetworkReply& reply, bool hasStatus,
                                    const QList<QSslError>& sslErrors,
                                    const std::string& maskedUrl) {
    // Qt's texts may quote the decoded URL: show the encoded one instead.
    QString errorString = reply.errorString();
    const QString encodedUrl = QString::fromUtf8(reply.url().toEncoded(QUrl::FullyEncoded));
    for (const QString& decoded : {reply.url().toString(), reply.url().toDisplayString()}) {
        // The empty case must be left out: replacing an empty string in a QString inserts the new
        // text around each character.
        if (!decoded.isEmpty() && decoded != encodedUrl) {
            errorString.replace(decoded, encodedUrl);
        }
    }
    const std::string text = maskQuerySecrets(errorString.toStdString());
    switch (reply.error()) {
        case QNetworkReply::SslHandshakeFailedError: {
            std::optional<HandshakeException::OsError> osError;
            // The list can be empty, as a handshake may also fail without certificate errors; the
            // exception then carries no code. Of several errors the first is reported.
            if (!sslErrors.isEmpty()) {
                osError = HandshakeException::OsError{
                    int(sslErrors.front().error()), sslErrors.front().errorString().toStdString()};
            }
            return std::make_exception_ptr(HandshakeException(text, std::move(osError)));
        }
        case QNetworkReply::RemoteHostClosedError:
            // `handleError` recognises the "before full header" text by searching for it, so both
            // places must change together.
            return std::make_exception_ptr(
                HttpClientException(hasStatus ? "Connection closed while receiving data"
                                              : "Connection closed before full header was received",
                                    maskedUrl));
        case QNetworkReply::ProtocolFailure:
            return std::make_exception_ptr(HttpClientException(text, maskedUrl));
        default:
            return std::make_exception_ptr(NetworkException(text + ", uri = " + maskedUrl));
    }
}

}  // namespace

// A name counts only directly after '?' or '&', so "?zipcode=1" stays as it is. In "?code=12&x=1"
// the '?' and "code=" are copied, "12" is skipped, the mask is appended and the loop goes on at
// '&', giving "?code=", the mask and "&x=1". An empty value gets the mask too, which hides that it
// was empty. The match is case-sensitive.
std::string maskQuerySecrets(std::string_view text) {
    static constexpr std::string_view names[] = {"code=", "key="};
    std::string masked;
    masked.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        masked += text[i];
        if (text[i] != '?' && text[i] != '&') {
            ++i;
            continue;
        }
        ++i;
        for (std::string_view name : names) {
            if (text.substr(i, name.size()) == name) {
                masked += name;
                i += name.size();
                // The value ends at the next parameter, the fragment, a quote or white space, so
                // that text following a URL inside a message survives.
                while (i < text.size() &&
                       std::string_view("&#\"' \t\r\n").find(text[i]) == std::string_view::npos) {
                    ++i;
                }
                masked += secretMask;
                break;
            }
        }
    }
    return masked;
}

std::string maskSecretValues(std::string text, std::vector<std::string> secrets) {
    // Longest first: with the secrets "abc" and "abcdef", replacing "abc" first would leave "def"
    // readable.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& secret : secrets) {
        if (secret.empty()) {
            continue;
        }
        // The search goes on behind the inserted mask. Starting again at `at` could loop for ever
        // if the mask itself contained the secret.
        for (auto at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + secretMask.size())) {
            text.replace(at, secret.size(), secretMask);
        }
    }
    return text;
}

std::string toString(RequestType type) {
    switch (type) {
        case RequestType::get:
            return "RequestType.get";
        case RequestType::post:
            return "RequestType.post";
        case RequestType::patch:
            return "RequestType.patch";
        case RequestType::put:
            return "RequestType.put";
        case RequestType::delete_:
            return "RequestType.delete";
        case RequestType::head:
            return "RequestType.head";
    }
    return "RequestType.get";
}

// The name serves the messages and dumps. What goes on the wire is chosen separately in
// `openRequest`, so a new request type needs both.
std::string methodName(RequestType type) {
    switch (type) {
        case RequestType::get:
            return "GET";
        case RequestType::post:
            return "POST";
        case RequestType::patch:
            return "PATCH";
        case RequestType::put:
            return "PUT";
        case RequestType::delete_:
            return "DELETE";
        case RequestType::head:
            return "HEAD";
    }
    return "GET";
}

// The base class is initialised before the members, so `message` is still whole when the prefixed
// text is built and is moved from afterwards. `message_` keeps the text without prefix, which
// `handleHandshakeException` uses.
HandshakeException::HandshakeException(std::string message, std::optional<OsError> osError)
    : std::runtime_error("HandshakeException: " + message),
      message_(std::move(message)),
      osError_(std::move(osError)) {}

HttpClientException::HttpClientException(std::string message, std::string url)
    : std::runtime_error("ClientException: " + message + ", uri=" + url),
      message_(std::move(message)),
      url_(std::move(url)) {}

// The timeout applies to one exchange; a request sent again after a hook starts with a full new
// deadline.
HttpHelper::HttpHelper(std::string baseUrl, HttpHooks hooks, std::chrono::microseconds timeout)
    : baseUrl_(std::move(baseUrl)), hooks_(std::move(hooks)), timeout_(timeout) {}

QCoro::Task<std::string> HttpHelper::get(std::string route, HttpHeaders extraHeaders) {
    return request(std::move(extraHeaders), false, std::move(route), RequestType::get);
}

// With `noCallbacks` a failure skips the hooks and goes straight to `handleError`. A hook can thus
// post through this helper without setting off the hooks again.
QCoro::Task<std::string> HttpHelper::post(std::string route, std::string body, bool noCallbacks) {
    return request({}, noCallbacks, std::move(route), RequestType::post, std::move(body));
}

QCoro::Task<std::string> HttpHelper::put(std::string route, std::string body) {
    return request({}, false, std::move(route), RequestType::put, std::move(body));
}

QCoro::Task<std::string> HttpHelper::request(HttpHeaders extraHeaders, bool noCallbacks,
                                             std::string route, RequestType type,
                                             std::optional<std::string> body) {
    // Nothing is sent for such a route; the 404 is made up here. As this is a coroutine, the
    // exception reaches the caller when the task is awaited.
    if (!route.starts_with('/')) {
        throw RemoteRequestException(404,
                                     "Route parameter should begin with \"/\" in route: " +
                                         shownUrl(QUrl(QString::fromStdString(route))),
                                     RemoteRequestIssue::notFound);
    }

    // C++ forbids `co_await` inside a catch handler, so the exception is kept and dealt with after
    // the block.
    std::exception_ptr failure;
    try {
        // Body, headers and route are copied rather than moved, because a second attempt further
        // down needs them again.
        co_return co_await executeRequest(body, extraHeaders, route, token_, type);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!noCallbacks) {
        bool handshake = false;
        bool suspended = false;
        bool unauthorized = false;
        try {
            // Rethrowing sorts the failure by type. Types not named here leave the three flags
            // false, so no hook runs and the failure is converted at the end.
            std::rethrow_exception(failure);
        } catch (const HandshakeException&) {
            handshake = true;
        } catch (const RemoteRequestException& error) {
            suspended = error.statusCode() == 402;
            unauthorized = error.issue() == RemoteRequestIssue::unauthorized;
        } catch (...) {
        }

        // Each hook is copied before it runs: its coroutine may refer to its closure, and
        // the hooks may be replaced while it waits.
        if (handshake && hooks_.onUpdateSecurityContext) {
            // The flag outlives the call: once an update has begun, a handshake failure of a later
            // or overlapping request ends here instead of starting another.
            if (securityContextUpdated_) {
                throw RemoteRequestException(
                    noStatus,
                    "HandshakeException was thrown and the security context was already updated",
                    RemoteRequestIssue::server);
            }
            // Set before waiting: concurrent handshake failures trigger one update only.
            securityContextUpdated_ = true;
            const auto update = hooks_.onUpdateSecurityContext;
            co_await update();
            // This second attempt lies outside the try block above, so its failure leaves the call
            // without running a hook again.
            co_return co_await executeRequest(body, extraHeaders, route, token_, type);
        }
        // The hook is only told about status 402. Nothing is sent again, and the original failure
        // is thrown below once the hook has finished.
        if (suspended && hooks_.onSuspendedApp) {
            const auto report = hooks_.onSuspendedApp;
            co_await report();
        } else if (unauthorized && hooks_.onRefreshToken) {
            const auto refresh = hooks_.onRefreshToken;
            // If the hook throws, its exception ends the call and `token_` keeps the old value.
            std::string fresh = co_await refresh();
            // Stored for later requests; the second attempt gets its own copy and does not depend
            // on `token_` staying unchanged.
            token_ = fresh;
            co_return co_await executeRequest(body, extraHeaders, route, fresh, type);
        }
    }
    throw handleError(failure);
}

// The parameters are taken by value because they must live in the coroutine frame while it waits
// for the reply.
QCoro::Task<std::string> HttpHelper::executeRequest(std::optional<std::string> body,
                                                    HttpHeaders extraHeaders, std::string route,
                                                    std::string token, RequestType type) const {
    auto& locator = ServiceLocator::instance();
    // Held for the whole exchange: a client replaced meanwhile must not die under its reply.
    const std::shared_ptr<QNetworkAccessManager> client = locator.get<QNetworkAccessManager>();
    // Looked up for each exchange, so the attempt after a security update uses the configuration
    // registered by then.
    const std::shared_ptr<QSslConfiguration> securityContext = locator.get<QSslConfiguration>();

    const QUrl url(QString::fromStdString(baseUrl_ + route));
    // The secrets are collected together with the request, since `requestDump` later needs them to
    // mask an answer that repeats them. The body is copied because `openRequest` still needs it.
    SentRequest sent{methodName(type), shownUrl(url), {}, body, secretsOf(url, token)};
    sent.headers.emplace_back("content-type", "application/json");
    if (!token.empty()) {
        sent.headers.emplace_back("authorization", "Bearer " + token);
    }
    // Extra headers come last, and `setRawHeader` replaces an earlier value of the same name: an
    // extra content-type therefore wins over the JSON one on the wire, while the dump lists both.
    for (auto& header : extraHeaders) {
        sent.headers.push_back(std::move(header));
    }

    checkHeaders(sent.headers);

    QNetworkRequest request(url);
    for (const auto& [name, value] : sent.headers) {
        request.setRawHeader(toBytes(name), toBytes(value));
    }
    request.setSslConfiguration(*securityContext);
    // `sent.url` was taken before this step, so messages built from it name the original host even
    // when the request is redirected to a mapped address.
    applyRegisteredHostMap(request);
    // A redirect is a failure like any other status outside 2xx: followed, it would carry
    // the token to whatever host it names and turn a POST into a GET that succeeds. Set on
    // each request, so other users of the shared client keep their own policy.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    std::unique_ptr<QNetworkReply, DeleteLater> reply(openRequest(*client, request, type, body));
    // Shared with the slot, because the reply, and with it the connection, can outlast this frame
    // until its deferred deletion. The slot records the errors without ignoring them, so the
    // handshake still fails.
    auto sslErrors = std::make_shared<QList<QSslError>>();
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                     [sslErrors](const QList<QSslError>& errors) { *sslErrors = errors; });

    // The body is taken as it arrives, and the transfer stops once it is longer than any
    // answer may be: a hostile or broken server cannot fill the memory.
    auto received = std::make_shared<std::string>();
    auto cut = std::make_shared<bool>(false);
    QNetworkReply* const receiving = reply.get();
    QObject::connect(receiving, &QNetworkReply::readyRead, receiving, [receiving, received, cut] {
        // Data signalled after the stop is ignored, so the body does not grow further.
        if (*cut) {
            return;
        }
        const QByteArray chunk = receiving->readAll();
        received->append(chunk.constData(), std::size_t(chunk.size()));
        // A body of exactly the limit is still accepted; one byte more stops the transfer.
        if (received->size() > maxJsonAnswerBytes) {
            *cut = true;
            // `abort` can emit `finished` before it returns and so resume the coroutine, which
            // reads `cut`. The flag must be set first; the deadline below sets `timedOut` first
            // for the same reason.
            receiving->abort();
        }
    });

    // Our own deadline (Qt's transfer time-out only measures inactivity). Aborting ends the
    // awaited reply; deleting it would leave this coroutine suspended for ever.
    auto timedOut = std::make_shared<bool>(false);
    Timer deadline =
        clock().singleShot(timeout_, [timedOut, target = QPointer<QNetworkReply>(reply.get())] {
            *timedOut = true;
            if (target) {
                target->abort();
            }
        });
    co_await reply.get();
    deadline.cancel();

    // Must come before the error check: an aborted reply reports a cancelled operation, which
    // would pass for a network failure. A body stopped for its size takes precedence, since its
    // answer did arrive.
    if (*timedOut && !*cut) {
        throw RemoteRequestException(
            noStatus,
            "The server didn't response in time for the " + sent.method + " to " + sent.url,
            RemoteRequestIssue::timeout);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status there was no HTTP answer. A cut transfer is exempt from the error test
    // because our own `abort` caused its error.
    if (!status.isValid() || (!*cut && !isStatusError(reply->error()))) {
        std::rethrow_exception(transportFailure(*reply, status.isValid(), *sslErrors, sent.url));
    }

    // Counts answers of whatever status, before they are validated; time-outs and transport
    // failures do not reach this line.
    ++answersReceived_;
    Response response;
    response.statusCode = status.toInt();
    response.reasonPhrase =
        toStdString(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        response.headers.emplace_back(toStdString(name.toLower()), toStdString(value));
    }
    if (*cut) {
        cutAnswer(*received);
    } else {
        // Fetches what arrived after the last `readyRead` was handled.
        const QByteArray rest = reply->readAll();
        received->append(rest.constData(), std::size_t(rest.size()));
    }
    response.body = std::move(*received);
    co_return validateResponse(sent, response);
}

std::string HttpHelper::validateResponse(const SentRequest& request, const Response& response) {
    // The encoding is tested before the status, so an answer with invalid bytes ends as an unknown
    // failure without status code, even if its status was an error. It also keeps such bytes out
    // of the dump.
    if (!isUtf8(response.body)) {
        throw std::runtime_error("FormatException: the response body of " + request.method + " " +
                                 request.url + " is not valid UTF-8");
    }
    if (response.statusCode >= 200 && response.statusCode <= 299) {
        return response.body;
    }
    // The whole dump becomes the exception's message, which is what its constructor logs.
    throw RemoteRequestException(response.statusCode, requestDump(request, response),
                                 issueForStatusCode(response.statusCode));
}

std::string HttpHelper::requestDump(const SentRequest& request, const Response& response) {
    const std::string dump =
        "    " + response.reasonPhrase + "\n    Request: " + request.method + " " + request.url +
        "\n      Headers: " + headerLines(request.headers) +
        "\n      Body: " + jsonString(request.body) +
        "\n\n    Response:   \n      StatusCode: " + std::to_string(response.statusCode) +
        " \n      Body: " + response.body + "\n      Headers: " + headerLines(response.headers) +
        "\n    ";
    // Whatever echoes the URL (a body, a location header) keeps the PIN and key masked too,
    // and so does an answer that quotes a secret on its own.
    return maskQuerySecrets(maskSecretValues(dump, request.secrets));
}

RemoteRequestException HttpHelper::handleError(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RemoteRequestException& error) {
        // Returns a copy. Copying does not run the logging constructor again, so the message is
        // logged once.
        return error;
    } catch (const HandshakeException& error) {
        return handleHandshakeException(error);
    } catch (const HttpClientException& error) {
        if (error.message().find("XMLHttpRequest error") != std::string::npos) {
            return RemoteRequestException(noStatus, "There is a CORS error. " + error.url(),
                                          RemoteRequestIssue::cors);
        }
        if (error.message().find("Connection closed before full header was received") !=
            std::string::npos) {
            return RemoteRequestException(
                noStatus, "Connection closed before full header was received. " + error.url(),
                RemoteRequestIssue::server);
        }
        return RemoteRequestException(
            noStatus, "Unknown client exception at " + error.url() + ". Error: " + error.message(),
            RemoteRequestIssue::other);
    } catch (...) {
        // Network errors, refused headers and bodies that are not UTF-8 end here. The text is
        // masked again because it may quote a URL.
        return RemoteRequestException(
            noStatus, "Unknown http exception. " + maskQuerySecrets(errorText(failure)),
            RemoteRequestIssue::other);
    }
}

// The code and text of the first TLS error follow after a blank line if there was one; otherwise
// the message ends after the failure's own text.
RemoteRequestException HttpHelper::handleHandshakeException(const HandshakeException& failure) {
    std::string message = "Handshake exception: \nHandshakeException\n" + failure.message() + "\n";
    if (failure.osError()) {
        message += "\n" + std::to_string(failure.osError()->code) + "\n" +
                   failure.osError()->message + "\n";
    }
    return RemoteRequestException(noStatus, std::move(message), RemoteRequestIssue::noConnection);
}

// Throws std::invalid_argument while no token is set, as an empty text has no three parts.
std::string HttpHelper::getTokenSub() const {
    return jwtSubject(token_);
}

// Reads the middle part of the token; the header and signature parts are not examined.
std::string jwtSubject(std::string_view token) {
    const auto first = token.find('.');
    // Exactly two dots are required. For "a.b.c", `first` is 1 and `second` is 3, and the part
    // taken below starts at 2 with length 1: "b". A missing first dot is passed on as npos and
    // refused by the same test.
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        throw std::invalid_argument("Invalid token: a JWT has three parts");
    }
    const std::string_view part = token.substr(first + 1, second - first - 1);
    // The abort flag matters: by default Qt skips characters outside the alphabet and would return
    // bytes from a damaged payload.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray(part.data(), qsizetype(part.size())),
        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || (*decoded).isEmpty()) {
        throw std::invalid_argument("Invalid token: the payload is not base64url");
    }
    const QByteArray& bytes = *decoded;
    // The final false turns off parse exceptions. Malformed JSON gives a discarded value, which is
    // not an object, so one check covers both cases.
    const auto payload =
        nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!payload.is_object()) {
        throw std::invalid_argument("Invalid token: the payload is not a JSON object");
    }
    const auto sub = payload.find("sub");
    // A token without a subject is valid and gives an empty text; a subject of another type is an
    // error.
    if (sub == payload.end() || sub->is_null()) {
        return {};
    }
    if (!sub->is_string()) {
        throw std::invalid_argument("Invalid token: the \"sub\" claim is not a text");
    }
    return sub->get<std::string>();
}

}  // namespace melvora
