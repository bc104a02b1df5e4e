#pragma once

// Qt HttpServer changed its API in 6.8 (the Windows build uses 6.8, Debian 12 has 6.4): the
// responder writes a whole reply at once, QHttpServer no longer listens or sets up TLS itself,
// the missing-request handler takes a context object and a responder reference, and request
// headers are a QHttpHeaders. The fake servers use these helpers, which work with both.

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtGlobal>
#include <utility>
#include <vector>

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QHttpHeaders>
#include <QSslConfiguration>
#include <QSslServer>
#include <memory>
#endif

namespace melvora::testing::http_compat {

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

// Writes a complete reply; the length header is added here.
inline void writeReply(QHttpServerResponder& responder, int status, const Headers& headers,
                       const QByteArray& body) {
    const auto code = static_cast<QHttpServerResponder::StatusCode>(status);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QHttpHeaders all;
    for (const auto& [name, value] : headers) {
        all.append(name, value);
    }
    responder.write(body, all, code);
#else
    responder.writeStatusLine(code);
    for (const auto& [name, value] : headers) {
        responder.writeHeader(name, value);
    }
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeBody(body);
#endif
}

inline Headers requestHeaders(const QHttpServerRequest& request) {
    Headers headers;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    const QHttpHeaders& all = request.headers();
    for (qsizetype i = 0; i < all.size(); ++i) {
        headers.emplace_back(QByteArray(all.nameAt(i).data(), all.nameAt(i).size()),
                             all.valueAt(i).toByteArray());
    }
#else
    for (const auto& [name, value] : request.headers()) {
        headers.emplace_back(name, value);
    }
#endif
    return headers;
}

// `handler(const QHttpServerRequest&, QHttpServerResponder&)` answers every request; it may
// move the responder away to answer later.
template <class Handler>
void setMissingHandler(QHttpServer& server, Handler handler) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    server.setMissingHandler(&server,
                             [handler = std::move(handler)](const QHttpServerRequest& request,
                                                            QHttpServerResponder& responder) {
                                 handler(request, responder);
                             });
#else
    server.setMissingHandler([handler = std::move(handler)](const QHttpServerRequest& request,
                                                            QHttpServerResponder&& responder) {
        handler(request, responder);
    });
#endif
}

// Listens on `address`:`port` (0: any free port), with TLS when a certificate is given;
// returns the port, or 0 when the port cannot be had.
inline quint16 listen(QHttpServer& server, const QHostAddress& address, quint16 port,
                      const QSslCertificate& certificate = QSslCertificate(),
                      const QSslKey& key = QSslKey()) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    std::unique_ptr<QTcpServer> listener;
    if (certificate.isNull()) {
        listener = std::make_unique<QTcpServer>();
    } else {
        auto tls = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        tls->setSslConfiguration(configuration);
        listener = std::move(tls);
    }
    if (!listener->listen(address, port) || !server.bind(listener.get())) {
        return 0;
    }
    // The server owns the listener from here on.
    return listener.release()->serverPort();
#else
    if (!certificate.isNull()) {
        server.sslSetup(certificate, key);
    }
    return server.listen(address, port);
#endif
}

// Whether a held responder's client is still there. Qt 6.8 gives no access to the socket but
// keeps the connection object until the responder goes, so writing a late answer is always
// safe there (a client that left just never reads it).
class ResponderConnection {
public:
    explicit ResponderConnection([[maybe_unused]] QHttpServerResponder& responder)
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
        : socket_(responder.socket())
#endif
    {
    }
    bool open() const {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        return true;
#else
        return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
#endif
    }

private:
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    QPointer<QTcpSocket> socket_;
#endif
};

}  // namespace melvora::testing::http_compat
