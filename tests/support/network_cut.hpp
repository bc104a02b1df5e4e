#pragma once

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpServer>

namespace melvora::testing {

// Sends every request of `client` through a proxy on a port where nothing listens: as if
// the machine had no network. Connections already open are not used again.
inline void cutNetwork(QNetworkAccessManager& client) {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    client.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", port));
}

inline void restoreNetwork(QNetworkAccessManager& client) {
    client.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

}  // namespace melvora::testing
