#pragma once

#include <QObject>
#include <QTcpServer>
#include <memory>
#include <vector>

class QTcpSocket;

namespace melvora::demo {

// Passes TCP connections from a fixed port on 127.0.0.1 to a server on another local port,
// byte for byte (TLS goes through untouched). Closing the gate refuses new connections and
// cuts the open ones: the server looks switched off. Event loop only.
class TcpGate {
public:
    TcpGate(quint16 publicPort, quint16 innerPort);
    ~TcpGate();
    TcpGate(const TcpGate&) = delete;
    TcpGate& operator=(const TcpGate&) = delete;

    // Starts listening; throws std::runtime_error when the port is taken.
    void open();
    // Stops listening and aborts every passing connection.
    void close();
    bool isOpen() const noexcept { return listener_.isListening(); }
    quint16 publicPort() const noexcept { return publicPort_; }

private:
    struct Pair;
    void accept();
    void drop(const std::shared_ptr<Pair>& pair);

    quint16 publicPort_;
    quint16 innerPort_;
    QTcpServer listener_;
    std::vector<std::shared_ptr<Pair>> pairs_;
};

}  // namespace melvora::demo
