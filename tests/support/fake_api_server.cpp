/*
 * Serves scripted replies over a real local HTTP or HTTPS socket and records the requests, so that
 * client code can be tested end to end. One catch-all handler records each request, finds its
 * reply by method and path, lets the adjuster change it, and writes it at once, later or never. It
 * all runs on the Qt event loop, so a test must keep the loop turning to get answers.
 */
#include "support/fake_api_server.hpp"

#include "support/http_server_compat.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <stdexcept>

namespace melvora::testing {

namespace {

QString methodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        default:
            return "OTHER";
    }
}

void answer(QHttpServerResponder& responder, const FakeApiServer::Reply& reply) {
    http_compat::Headers headers{{"Content-Type", reply.contentType}};
    for (const auto& [name, value] : reply.headers) {
        headers.emplace_back(name, value);
    }
    http_compat::writeReply(responder, reply.status, headers, reply.body);
}

// Picks the most specific prefix: with /a and /a/b registered, /a/b/c gets the entry of /a/b.
// Starting at -1 lets an empty prefix, of size 0, match as well. Null when none fits.
template <class Value>
const Value* longestPrefix(const std::map<std::pair<QString, QString>, Value>& entries,
                           const FakeApiServer::Request& request) {
    const Value* found = nullptr;
    qsizetype longest = -1;
    for (const auto& [key, value] : entries) {
        if (key.first == request.method && request.path.startsWith(key.second) &&
            key.second.size() > longest) {
            longest = key.second.size();
            found = &value;
        }
    }
    return found;
}

}  // namespace

// A responder kept for a later answer. The server deletes the connection's socket as soon
// as the client gives up, so the answer may only be written while the socket still stands.
struct FakeApiServer::Held {
    // connection has to be read from r before r is moved from. Members are initialised in the
    // order they are declared, so connection must stay declared above responder.
    explicit Held(QHttpServerResponder& r) : connection(r), responder(std::move(r)) {}
    bool connected() const { return connection.open(); }
    http_compat::ResponderConnection connection;
    QHttpServerResponder responder;
};

std::optional<QByteArray> FakeApiServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

FakeApiServer::FakeApiServer() {
    start(QSslCertificate(), QSslKey());
}

FakeApiServer::FakeApiServer(const TestTlsIdentity& identity) : tls_(true) {
    start(identity.leaf, identity.leafKey);
}

void FakeApiServer::start(const QSslCertificate& certificate, const QSslKey& key) {
    http_compat::setMissingHandler(server_, [this](const QHttpServerRequest& request,
                                                   QHttpServerResponder& responder) {
        Request captured{methodName(request.method()),
                         request.url().path(),
                         request.url().query(),
                         {},
                         request.body()};
        captured.headers = http_compat::requestHeaders(request);
        // Recorded before the lookup, so requests that end in 404 or get no answer count too.
        requests_.push_back(captured);

        // The order is exact handler, exact script, prefix handler, prefix script. A handler's
        // reply goes into the one-element queue handled, so that both kinds share the code below;
        // handled must outlive the pointer.
        std::deque<Reply>* queue = nullptr;
        std::deque<Reply> handled;
        if (auto handler = handlers_.find({captured.method, captured.path});
            handler != handlers_.end()) {
            handled.push_back(handler->second(captured));
            queue = &handled;
        } else if (auto exact = scripts_.find({captured.method, captured.path});
                   exact != scripts_.end()) {
            queue = &exact->second;
        } else if (const Handler* prefixed = longestPrefix(prefixHandlers_, captured)) {
            handled.push_back((*prefixed)(captured));
            queue = &handled;
        } else {
            // Searched here rather than with longestPrefix, which returns a const pointer, because
            // the queue is popped below.
            qsizetype longest = -1;
            for (auto& [key, replies] : prefixScripts_) {
                if (key.first == captured.method && captured.path.startsWith(key.second) &&
                    key.second.size() > longest) {
                    longest = key.second.size();
                    queue = &replies;
                }
            }
        }
        if (!queue || queue->empty()) {
            responder.write(QHttpServerResponder::StatusCode::NotFound);
            return;
        }
        // The last reply stays in the queue and repeats: 500 then 200 answers 500, 200, 200 and so
        // on.
        Reply reply = queue->front();
        if (queue->size() > 1) {
            queue->pop_front();
        }
        // Works on the copy, so the scripted reply stays as it was for the next request.
        if (adjuster_) {
            adjuster_(captured, reply);
        }
        // Parked without writing anything, so the client is left waiting.
        if (reply.never) {
            unanswered_.push_back(std::make_shared<Held>(responder));
            return;
        }
        if (reply.delay.count() > 0) {
            auto held = std::make_shared<Held>(responder);
            delayed_.push_back(held);
            // With server_ as context the timer dies with it, so the callback cannot run on a
            // destroyed server. The callback owns held and reply, as the request's own locals are
            // gone by then.
            QTimer::singleShot(reply.delay, &server_, [this, held, reply] {
                if (held->connected()) {
                    answer(held->responder, reply);
                }
                std::erase(delayed_, held);
            });
            return;
        }
        answer(responder, reply);
    });
    // Port 0 lets the system choose a free port, so several servers can run side by side; a
    // returned 0 means failure.
    port_ = http_compat::listen(server_, QHostAddress::LocalHost, 0, certificate, key);
    if (port_ == 0) {
        throw std::runtime_error("Fake API server could not listen");
    }
}

FakeApiServer::~FakeApiServer() {
    for (QTcpServer* listener : server_.servers()) {
        listener->close();
    }
}

QUrl FakeApiServer::baseUrl() const {
    return QUrl(QString("%1://127.0.0.1:%2").arg(tls_ ? "https" : "http").arg(port_));
}

// Turns the event loop while waiting, since the server answers on it. count includes requests
// recorded before the call; a time-out returns false instead of throwing.
bool FakeApiServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    QDeadlineTimer deadline(limit);
    while (requests_.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return requests_.size() >= count;
}

// Appends to the queue. A reply that has been served but is still the last one goes out once more
// before the new one; rescript replaces the whole queue instead.
void FakeApiServer::script(const QString& method, const QString& path, Reply reply) {
    scripts_[{method, path}].push_back(std::move(reply));
}

void FakeApiServer::handle(const QString& method, const QString& path, Handler handler) {
    handlers_[{method, path}] = std::move(handler);
}

// A plain string prefix, not a path segment: /user also covers /users.
void FakeApiServer::handlePrefix(const QString& method, const QString& prefix, Handler handler) {
    prefixHandlers_[{method, prefix}] = std::move(handler);
}

void FakeApiServer::rescript(const QString& method, const QString& path, Reply reply) {
    scripts_[{method, path}] = std::deque<Reply>{std::move(reply)};
}

// All paths under the prefix share one queue, so requests to different paths use up the same
// replies.
void FakeApiServer::scriptPrefix(const QString& method, const QString& prefix, Reply reply) {
    prefixScripts_[{method, prefix}].push_back(std::move(reply));
}

// Matches the path without its query and returns copies in order of arrival.
std::vector<FakeApiServer::Request> FakeApiServer::requestsTo(const QString& method,
                                                              const QString& path) const {
    std::vector<Request> matching;
    for (const auto& request : requests_) {
        if (request.method == method && request.path == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

}  // namespace melvora::testing
