#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_tls_identity.hpp"

namespace melvora::testing {

// A scripted HTTP server on 127.0.0.1 for tests, or HTTPS with a TestTlsIdentity. Each
// (method, path) has a queue of replies; the last reply of a queue repeats. Unscripted
// requests get 404. Every request that reaches the server is captured.
class FakeApiServer {
public:
    struct Request {
        QString method;
        QString path;
        QString query;
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        std::optional<QByteArray> header(const QByteArray& name) const;
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        // Answer after this real-time delay.
        std::chrono::milliseconds delay{0};
        // Never answer (time-out tests).
        bool never = false;
        // Further response headers, after content-type and before content-length.
        std::vector<std::pair<QByteArray, QByteArray>> headers{};
    };

    FakeApiServer();
    // Serves HTTPS with the identity's server certificate.
    explicit FakeApiServer(const TestTlsIdentity& identity);
    ~FakeApiServer();
    FakeApiServer(const FakeApiServer&) = delete;
    FakeApiServer& operator=(const FakeApiServer&) = delete;

    quint16 port() const noexcept { return port_; }
    QUrl baseUrl() const;

    void script(const QString& method, const QString& path, Reply reply);
    // Drops what is queued for (method, path) and answers with `reply` from now on.
    void rescript(const QString& method, const QString& path, Reply reply);
    // Replies for paths that start with `prefix` and have no script of their own (the
    // longest matching prefix wins), for paths that hold generated ids.
    void scriptPrefix(const QString& method, const QString& prefix, Reply reply);
    // Answers every request to (method, path) with what `handler` makes of it, ahead of any
    // scripted reply (answers that depend on the query, such as songs by id).
    using Handler = std::function<Reply(const Request&)>;
    void handle(const QString& method, const QString& path, Handler handler);
    // Sees every scripted or handled reply before it goes out and may change it (the demo
    // server's faults: a suspension answers 402, slow answers wait).
    using Adjuster = std::function<void(const Request&, Reply&)>;
    void adjustReplies(Adjuster adjuster) { adjuster_ = std::move(adjuster); }
    // A handler for the paths that start with `prefix` and have neither a handler nor a
    // script of their own (the longest matching prefix wins, ahead of prefix scripts).
    void handlePrefix(const QString& method, const QString& prefix, Handler handler);
    const std::vector<Request>& requests() const noexcept { return requests_; }
    // Drops the captured requests (a long run counts as it goes and keeps its memory flat).
    void forgetRequests() noexcept { requests_.clear(); }
    std::vector<Request> requestsTo(const QString& method, const QString& path) const;

    // Runs the event loop until `count` requests have arrived or `limit` (real time) has
    // passed; returns whether they arrived.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Delayed answers not given yet (an answer whose client has left is dropped when due).
    std::size_t heldAnswers() const noexcept { return delayed_.size(); }

private:
    struct Held;
    void start(const QSslCertificate& certificate, const QSslKey& key);
    bool tls_ = false;
    QHttpServer server_;
    quint16 port_ = 0;
    std::map<std::pair<QString, QString>, std::deque<Reply>> scripts_;
    std::map<std::pair<QString, QString>, std::deque<Reply>> prefixScripts_;
    std::map<std::pair<QString, QString>, Handler> handlers_;
    Adjuster adjuster_;
    std::map<std::pair<QString, QString>, Handler> prefixHandlers_;
    std::vector<Request> requests_;
    // Never answered: kept until the server goes.
    std::vector<std::shared_ptr<Held>> unanswered_;
    // Released once answered: Qt HttpServer 6.8 reads the connection's next request only
    // after the responder is gone.
    std::vector<std::shared_ptr<Held>> delayed_;
};

}  // namespace melvora::testing
