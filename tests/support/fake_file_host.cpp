/*
 * Serves in-memory files over TLS on a local port, with scripted faults such as held, slow, cut or
 * stalled bodies. Each accepted socket gets a Connection, which collects bytes until the request
 * head is complete; answer() then logs the request, writes the response head and sets up the body,
 * and pump() sends it piece by piece as the socket drains or a timer fires. A disconnect leads to
 * finish(), which drops the Connection. It all runs on Qt's event loop, so nothing moves unless
 * the test lets that loop run.
 */
#include "support/fake_file_host.hpp"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

namespace melvora::testing {

namespace {

// Body bytes handed to the socket at once, and what may wait unsent in it.
constexpr qint64 writeSlice = 64 * 1024;
// Checked before each slice is added, so the queue can peak just under 320 KiB: a little less than
// 256 KiB waiting plus one slice of 64 KiB.
constexpr qint64 writeBacklog = 256 * 1024;

QByteArray reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

qint64 FakeFileHost::File::size() const {
    qint64 total = 0;
    for (const QByteArray& part : parts) {
        total += part.size();
    }
    return total;
}

QByteArray FakeFileHost::File::body() const {
    QByteArray whole;
    for (const QByteArray& part : parts) {
        whole += part;
    }
    return whole;
}

// Kept alive by connections_, while the socket may be deleted on its own, hence the QPointer.
// `answered` lets one request through per connection, `countedGet` marks a body that counts as
// active, and `held` blocks pump() until release().
struct FakeFileHost::Connection {
    QPointer<QSslSocket> socket;
    QByteArray received;
    bool answered = false;
    bool countedGet = false;
    bool held = false;
    QByteArray path;
    File file;
    qint64 limit = 0;  // body bytes to send
    qint64 sent = 0;
    std::unique_ptr<QTimer> slowTimer;
};

FakeFileHost::FakeFileHost()
    : FakeFileHost(
          TestTlsIdentity::make("Melvora Test File Host Root", {musicHost, adsHost, advertHost})) {}

// Port 0 lets the system choose a free port, so several hosts can run side by side; hostMap()
// hands out the chosen one. Clients are not asked for a certificate.
FakeFileHost::FakeFileHost(TestTlsIdentity identity) : identity_(std::move(identity)) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity_.leaf);
    configuration.setPrivateKey(identity_.leafKey);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(configuration);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_,
                     [this] { accept(); });
    if (!server_.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("The file host cannot listen: " +
                                 server_.errorString().toStdString());
    }
    port_ = server_.serverPort();
}

FakeFileHost::~FakeFileHost() {
    server_.close();
    for (const auto& connection : connections_) {
        connection->slowTimer.reset();
        if (connection->socket) {
            // abort() can emit disconnected, and finish() would then erase from connections_ in
            // the middle of this loop, so the signals are cut first.
            QObject::disconnect(connection->socket, nullptr, nullptr, nullptr);
            connection->socket->abort();
            delete connection->socket.data();
        }
    }
}

// All three names lead to the same port and share one set of files; a request's logged host tells
// them apart.
HostMap FakeFileHost::hostMap() const {
    HostMap map;
    for (const char* host : {musicHost, adsHost, advertHost}) {
        map.add(host, {"127.0.0.1", port_});
    }
    return map;
}

void FakeFileHost::serve(const QByteArray& path, File file) {
    files_[path] = std::move(file);
}

void FakeFileHost::serve(const QByteArray& path, QByteArray body, Fault fault) {
    File file;
    file.parts.push_back(std::move(body));
    file.fault = fault;
    serve(path, std::move(file));
}

// Changes the stored file for later requests and also wakes the connections already waiting, which
// hold their own copy of the file.
void FakeFileHost::release(const QByteArray& path) {
    if (auto found = files_.find(path);
        found != files_.end() && found->second.fault == Fault::hold) {
        found->second.fault = Fault::none;
    }
    // Loops over a copy of the list, so that a connection finished while it is pumped cannot
    // invalidate the iteration.
    for (const auto& connection : std::vector(connections_)) {
        if (connection->held && connection->path == path) {
            connection->held = false;
            pump(connection);
        }
    }
}

QByteArray FakeFileHost::sha1Of(const QByteArray& body) {
    return QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex();
}

// Hashes part by part, which gives the same digest as hashing body() without joining the parts in
// memory.
QByteArray FakeFileHost::sha1Of(const File& file) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QByteArray& part : file.parts) {
        hash.addData(part);
    }
    return hash.result().toHex();
}

std::size_t FakeFileHost::requestCount(const QByteArray& method, const QByteArray& path) const {
    const auto found = requestCounts_.find({method, path});
    return found == requestCounts_.end() ? 0 : found->second;
}

void FakeFileHost::limitRequestLog(std::size_t kept) {
    requestLogLimit_ = kept;
    if (requests_.size() > kept) {
        requests_.erase(requests_.begin(),
                        requests_.end() - static_cast<std::ptrdiff_t>(kept));
    }
}

// Runs the event loop for about 5 ms so that sockets and timers can move. The result is true every
// time and says nothing about what happened.
bool FakeFileHost::pollEvents() {
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
    return true;
}

void FakeFileHost::accept() {
    while (server_.hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection());
        if (socket == nullptr) {
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        connections_.push_back(connection);
        // The handlers hold weak references so that they don't prolong a connection's life; the
        // lock inside each one keeps it alive until the handler returns, even if finish() removes
        // it from the list.
        const std::weak_ptr<Connection> weak = connection;
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, weak] {
            if (auto held = weak.lock()) {
                onReadable(held);
            }
        });
        QObject::connect(socket, &QIODevice::bytesWritten, socket, [this, weak] {
            // A slow body moves on its timer only.
            if (auto held = weak.lock(); held && held->file.fault != Fault::slow) {
                pump(held);
            }
        });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this, weak] {
            if (auto held = weak.lock()) {
                finish(held);
            }
        });
        // Bytes that arrived before readyRead was connected may bring no further signal, so they
        // are read here.
        if (socket->bytesAvailable() > 0) {
            onReadable(connection);
        }
    }
}

// A head may come in several reads, so bytes add up until the blank line. Whatever follows the
// first request is read but not answered.
void FakeFileHost::onReadable(const std::shared_ptr<Connection>& connection) {
    connection->received += connection->socket->readAll();
    if (connection->answered || !connection->received.contains("\r\n\r\n")) {
        return;
    }
    connection->answered = true;
    answer(connection);
}

void FakeFileHost::answer(const std::shared_ptr<Connection>& connection) {
    const QByteArray head = connection->received.left(connection->received.indexOf("\r\n\r\n"));
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // value() yields an empty array for a missing field, so a malformed request line is logged
    // with empty fields instead of failing. The path keeps its query string, and files are looked
    // up by that full text.
    Request request{requestLine.value(0), requestLine.value(1), {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const auto colon = line.indexOf(':');
        // Only the first colon splits the line, so a port stays part of the logged host.
        if (colon > 0 && line.left(colon).trimmed().toLower() == "host") {
            request.host = line.mid(colon + 1).trimmed();
        }
    }
    ++requestCounts_[{request.method, request.path}];
    requests_.push_back(request);
    // With a limit of 100, the 101st request removes the oldest 51 and leaves 50. requestCounts_
    // is untouched, so requestCount() still covers the removed ones.
    if (requestLogLimit_ && requests_.size() > *requestLogLimit_) {
        // Half of the limit at a time: the log stays bounded without a move per request.
        requests_.erase(requests_.begin(),
                        requests_.begin() + static_cast<std::ptrdiff_t>(requests_.size() -
                                                                        *requestLogLimit_ / 2));
    }
    connection->path = request.path;

    const bool isHead = request.method == "HEAD";
    const auto found = files_.find(request.path);
    File file;
    if (found != files_.end()) {
        // The answer works on its own copy, so a later serve() for this path does not change a
        // body already under way.
        file = found->second;
    } else {
        file.parts.push_back("Not found");
        file.status = 404;
        file.headStatus = 404;
    }
    const int status = isHead ? file.headStatus : file.status;
    const qint64 size = file.size();
    // Content-Length states the full size even if a fault sends less. A HEAD answer carries it
    // too, with its own status and no body.
    QByteArray response =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) +
        "\r\nContent-Type: audio/mpeg\r\nContent-Length: " + QByteArray::number(size) +
        "\r\nConnection: close\r\n\r\n";
    connection->socket->write(response);
    if (isHead) {
        connection->socket->disconnectFromHost();
        return;
    }

    connection->countedGet = true;
    // Every request other than HEAD counts from here until finish(), including held ones and those
    // answered 404.
    ++activeGets_;
    maxActiveGets_ = std::max(maxActiveGets_, activeGets_);
    connection->file = std::move(file);
    const Fault fault = connection->file.fault;
    // For a body of 1001 bytes, cut and stall send 500. After that cut closes the connection,
    // while stall leaves it open and the client waiting.
    connection->limit = (fault == Fault::cut || fault == Fault::stall) ? size / 2 : size;
    connection->held = fault == Fault::hold;
    if (fault == Fault::slow) {
        connection->slowTimer = std::make_unique<QTimer>();
        const std::weak_ptr<Connection> weak = connection;
        QObject::connect(connection->slowTimer.get(), &QTimer::timeout, connection->socket,
                         [this, weak] {
                             if (auto held = weak.lock()) {
                                 pump(held);
                             }
                         });
        connection->slowTimer->start(slowPause);
    }
    pump(connection);
}

// Sends as much as the backlog allows and returns; bytesWritten, the slow timer or release() calls
// it again, and `sent` remembers where to go on.
void FakeFileHost::pump(const std::shared_ptr<Connection>& connection) {
    QSslSocket* socket = connection->socket;
    if (socket == nullptr || !connection->countedGet || connection->held) {
        return;
    }
    const bool slow = connection->file.fault == Fault::slow;
    qint64 budget = slow ? slowPiece : std::numeric_limits<qint64>::max();
    while (connection->sent < connection->limit && budget > 0 &&
           socket->bytesToWrite() < writeBacklog) {
        // The part holding the next byte.
        qint64 offset = connection->sent;
        const QByteArray* part = nullptr;
        // With parts of 100, 50 and 100 bytes and 120 sent, the offset becomes 20 in the second
        // part, and the slice below is at most its remaining 30 bytes. Empty parts are passed
        // over.
        for (const QByteArray& candidate : connection->file.parts) {
            if (offset < candidate.size()) {
                part = &candidate;
                break;
            }
            offset -= candidate.size();
        }
        if (part == nullptr) {
            break;
        }
        const qint64 length = std::min(
            {writeSlice, budget, part->size() - offset, connection->limit - connection->sent});
        socket->write(part->constData() + offset, length);
        connection->sent += length;
        bodyBytesSent_ += length;
        budget -= length;
        if (slow) {
            // This also skips the close below, so a slow connection closes one pause after its
            // last piece.
            return;  // one piece per pause
        }
    }
    // disconnectFromHost() first lets queued bytes go out, so it may be called while data still
    // waits. The state check keeps later bytesWritten signals from closing again.
    if (connection->sent >= connection->limit && connection->file.fault != Fault::stall &&
        socket->state() == QAbstractSocket::ConnectedState) {
        connection->slowTimer.reset();
        socket->disconnectFromHost();
    }
}

// Clearing countedGet keeps the active count from dropping twice and stops further pumping. The
// socket is deleted later because this runs inside its own disconnected signal.
void FakeFileHost::finish(const std::shared_ptr<Connection>& connection) {
    if (connection->countedGet) {
        connection->countedGet = false;
        --activeGets_;
    }
    connection->slowTimer.reset();
    if (connection->socket) {
        connection->socket->deleteLater();
    }
    std::erase(connections_, connection);
}

}  // namespace melvora::testing
