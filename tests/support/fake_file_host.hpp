#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "melvora_core/helpers/http_helper/host_map.hpp"
#include "support/test_tls_identity.hpp"

class QSslSocket;

namespace melvora::testing {

// An HTTPS audio file host on 127.0.0.1 for tests and benchmarks, answering for any host
// name (the HostMap sends them here). Written on a raw TLS server so that a body can be cut,
// slowed, stalled or held back. Each answer closes its connection. Unknown paths get 404.
class FakeFileHost {
public:
    static constexpr const char* musicHost = "music.melvora.test";
    static constexpr const char* adsHost = "ads.melvora.test";
    static constexpr const char* advertHost = "advert.melvora.test";

    enum class Fault {
        none,
        cut,    // sends half the body, then closes the connection
        slow,   // sends the body in small pieces with pauses, but whole
        stall,  // sends half the body, then nothing, connection left open
        hold,   // sends the head, then the body only after release()
    };

    struct File {
        // Sent one after another; parts share their data with the caller's copies.
        std::vector<QByteArray> parts;
        int status = 200;      // of GET
        int headStatus = 200;  // of HEAD
        Fault fault = Fault::none;

        qint64 size() const;
        QByteArray body() const;
    };

    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray host;  // the Host header
    };

    // Serves musicHost, adsHost and advertHost under `identity` (made for them when empty).
    FakeFileHost();
    explicit FakeFileHost(TestTlsIdentity identity);
    ~FakeFileHost();
    FakeFileHost(const FakeFileHost&) = delete;
    FakeFileHost& operator=(const FakeFileHost&) = delete;

    quint16 port() const noexcept { return port_; }
    const TestTlsIdentity& identity() const noexcept { return identity_; }
    // Every mapped host name to this server.
    HostMap hostMap() const;

    // Serves `file` at `path` ("/songs/<name>"), whatever the host name.
    void serve(const QByteArray& path, File file);
    void serve(const QByteArray& path, QByteArray body, Fault fault = Fault::none);
    // Lets the held answers for `path` send their bodies.
    void release(const QByteArray& path);

    // Lowercase hexadecimal SHA-1 of `body` (Qt's own, independent of the player's).
    static QByteArray sha1Of(const QByteArray& body);
    static QByteArray sha1Of(const File& file);

    // The requests received, oldest first; only the latest ones once limitRequestLog was
    // called. requestCount counts them all either way.
    const std::vector<Request>& requests() const noexcept { return requests_; }
    std::size_t requestCount(const QByteArray& method, const QByteArray& path) const;
    // Keeps at most `kept` requests in requests() from now on, so that a long run's log
    // does not grow without end.
    void limitRequestLog(std::size_t kept);
    // GET answers under way now, and the most at any moment so far.
    int activeGets() const noexcept { return activeGets_; }
    int maxActiveGets() const noexcept { return maxActiveGets_; }
    // Body bytes handed to connections so far.
    qint64 bodyBytesSent() const noexcept { return bodyBytesSent_; }

    // Pause between pieces of a slow body, and the piece size.
    std::chrono::milliseconds slowPause{20};
    qint64 slowPiece = 4096;

    // Runs the event loop (real time) until `done` holds or `limit` has passed.
    template <class Predicate>
    static bool waitUntil(Predicate done,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    struct Connection;

    void accept();
    void onReadable(const std::shared_ptr<Connection>& connection);
    void answer(const std::shared_ptr<Connection>& connection);
    void pump(const std::shared_ptr<Connection>& connection);
    void finish(const std::shared_ptr<Connection>& connection);
    static bool pollEvents();

    TestTlsIdentity identity_;
    QSslServer server_;
    quint16 port_ = 0;
    std::map<QByteArray, File> files_;
    std::vector<Request> requests_;
    std::optional<std::size_t> requestLogLimit_;
    std::map<std::pair<QByteArray, QByteArray>, std::size_t> requestCounts_;  // method, path
    std::vector<std::shared_ptr<Connection>> connections_;
    int activeGets_ = 0;
    int maxActiveGets_ = 0;
    qint64 bodyBytesSent_ = 0;
};

template <class Predicate>
bool FakeFileHost::waitUntil(Predicate done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        pollEvents();
    }
    return true;
}

}  // namespace melvora::testing
