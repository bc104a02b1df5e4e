#include "tools/demo_server/tcp_gate.hpp"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <algorithm>
#include <stdexcept>
#include <string>

namespace melvora::demo {

struct TcpGate::Pair {
    QPointer<QTcpSocket> outside;
    QPointer<QTcpSocket> inside;
    QByteArray pending;  // from outside, until the inside connection stands
};

TcpGate::TcpGate(quint16 publicPort, quint16 innerPort)
    : publicPort_(publicPort), innerPort_(innerPort) {
    QObject::connect(&listener_, &QTcpServer::newConnection, &listener_, [this] { accept(); });
}

TcpGate::~TcpGate() {
    close();
}

void TcpGate::open() {
    if (listener_.isListening()) {
        return;
    }
    if (!listener_.listen(QHostAddress::LocalHost, publicPort_)) {
        throw std::runtime_error("Port " + std::to_string(publicPort_) +
                                 " is not free: " + listener_.errorString().toStdString());
    }
}

void TcpGate::close() {
    listener_.close();
    // Goes over a copy because drop erases from the list, which would invalidate the loop's
    // iterators.
    for (const auto& pair : std::vector(pairs_)) {
        drop(pair);
    }
}

void TcpGate::accept() {
    while (QTcpSocket* outside = listener_.nextPendingConnection()) {
        auto pair = std::make_shared<Pair>();
        pair->outside = outside;
        pair->inside = new QTcpSocket(outside);
        pairs_.push_back(pair);
        // The handlers hold the pair weakly, so the list alone keeps it alive between events and a
        // signal after a drop finds nothing.
        const std::weak_ptr<Pair> weak = pair;
        QTcpSocket* inside = pair->inside;

        QObject::connect(outside, &QIODevice::readyRead, outside, [weak] {
            if (auto held = weak.lock(); held && held->outside) {
                const QByteArray data = held->outside->readAll();
                if (held->inside && held->inside->state() == QAbstractSocket::ConnectedState) {
                    held->inside->write(data);
                } else {
                    held->pending += data;
                }
            }
        });
        QObject::connect(inside, &QAbstractSocket::connected, inside, [weak] {
            if (auto held = weak.lock(); held && held->inside) {
                // Bytes that came before this connection stood, such as a TLS client's first
                // message, go first; later ones are written directly, so their order holds.
                held->inside->write(held->pending);
                held->pending.clear();
            }
        });
        QObject::connect(inside, &QIODevice::readyRead, inside, [weak] {
            if (auto held = weak.lock(); held && held->inside && held->outside) {
                held->outside->write(held->inside->readAll());
            }
        });
        // Either side ending ends the other once what it sent has gone out.
        QObject::connect(outside, &QAbstractSocket::disconnected, outside, [this, weak] {
            if (auto held = weak.lock()) {
                if (held->inside) {
                    held->inside->disconnectFromHost();
                }
                drop(held);
            }
        });
        QObject::connect(inside, &QAbstractSocket::disconnected, inside, [weak] {
            if (auto held = weak.lock(); held && held->outside && held->inside) {
                // Takes the last unread bytes before closing. disconnectFromHost waits for queued
                // data to be written, and the outside socket's own disconnected signal then drops
                // the pair.
                held->outside->write(held->inside->readAll());
                held->outside->disconnectFromHost();
            }
        });
        QObject::connect(inside, &QAbstractSocket::errorOccurred, inside,
                         [weak](QAbstractSocket::SocketError error) {
                             if (error == QAbstractSocket::RemoteHostClosedError) {
                                 return;  // handled by disconnected
                             }
                             if (auto held = weak.lock(); held && held->outside) {
                                 // A refused inner port ends up here: the abort makes the outside
                                 // socket emit disconnected, which drops the pair.
                                 held->outside->abort();
                             }
                         });
        inside->connectToHost(QHostAddress::LocalHost, innerPort_);
    }
}

void TcpGate::drop(const std::shared_ptr<Pair>& pair) {
    std::erase(pairs_, pair);
    if (pair->outside) {
        // Signals are cut before the aborts, since abort can emit disconnected at once and lead
        // back into this method.
        QObject::disconnect(pair->outside, nullptr, nullptr, nullptr);
        if (pair->inside) {
            QObject::disconnect(pair->inside, nullptr, nullptr, nullptr);
            pair->inside->abort();
        }
        pair->outside->abort();
        // The inside socket is the outside one's child.
        pair->outside->deleteLater();
    }
}

}  // namespace melvora::demo
