#pragma once

#include <QByteArray>
#include <QHttpServer>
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

namespace melvora::testing {

// A scripted HTTP server on 127.0.0.1 for tests. Each (method, path) has a queue of
// replies; the last reply of a queue repeats. Unscripted requests get 404. Every request is
// captured.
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
    };

    FakeApiServer();
    ~FakeApiServer();
    FakeApiServer(const FakeApiServer&) = delete;
    FakeApiServer& operator=(const FakeApiServer&) = delete;

    quint16 port() const noexcept { return port_; }
    QUrl baseUrl() const;

    void script(const QString& method, const QString& path, Reply reply);
    const std::vector<Request>& requests() const noexcept { return requests_; }
    std::vector<Request> requestsTo(const QString& method, const QString& path) const;

private:
    QHttpServer server_;
    quint16 port_ = 0;
    std::map<std::pair<QString, QString>, std::deque<Reply>> scripts_;
    std::vector<Request> requests_;
    std::vector<std::shared_ptr<void>> heldResponders_;
};

}  // namespace melvora::testing
