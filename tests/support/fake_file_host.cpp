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

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace melvora::testing {

namespace {

// Body bytes handed to the socket at once, and what may wait unsent in it.
constexpr qint64 writeSlice = 64 * 1024;
constexpr qint64 writeBacklog = 256 * 1024;

struct OpenSslFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
    void operator()(X509_EXTENSION* extension) const noexcept { X509_EXTENSION_free(extension); }
};
using Key = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using Certificate = std::unique_ptr<X509, OpenSslFree>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("File host certificate: ") + what + " failed");
    }
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, OpenSslFree> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    check(extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

Certificate newCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                           EVP_PKEY* issuerKey, const std::string& altNames) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "allocation");
    X509* cert = certificate.get();
    check(X509_set_version(cert, 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1, "serial");
    check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "validity");
    check(X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600) != nullptr, "validity");
    check(X509_set_pubkey(cert, key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                     0) == 1,
          "name");
    X509* signer = issuer ? issuer : cert;
    check(X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1, "issuer");
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert, signer, NID_subject_alt_name, altNames);
    } else {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "signing");
    return certificate;
}

QByteArray pemOf(const std::function<int(BIO*)>& write) {
    std::unique_ptr<BIO, OpenSslFree> bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr && write(bio.get()) == 1, "PEM writing");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, qsizetype(size));
}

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

FileHostIdentity FileHostIdentity::make(const QStringList& hostNames) {
    static long serial = 1000;
    std::string altNames = "IP:127.0.0.1";
    for (const QString& name : hostNames) {
        altNames += ",DNS:" + name.toStdString();
    }
    const Key rootKey(EVP_EC_gen("P-256"));
    check(rootKey != nullptr, "key generation");
    const Certificate root = newCertificate(rootKey.get(), "Melvora Test File Host Root", serial++,
                                            nullptr, rootKey.get(), {});
    const Key leafKey(EVP_EC_gen("P-256"));
    check(leafKey != nullptr, "key generation");
    const Certificate leaf = newCertificate(leafKey.get(), "Melvora Test File Host", serial++,
                                            root.get(), rootKey.get(), altNames);

    FileHostIdentity identity;
    identity.root = QSslCertificate(
        pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, root.get()); }), QSsl::Pem);
    identity.leaf = QSslCertificate(
        pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, leaf.get()); }), QSsl::Pem);
    identity.leafKey = QSslKey(pemOf([&](BIO* bio) {
                                   return PEM_write_bio_PrivateKey(bio, leafKey.get(), nullptr,
                                                                   nullptr, 0, nullptr, nullptr);
                               }),
                               QSsl::Ec, QSsl::Pem);
    check(!identity.root.isNull() && !identity.leaf.isNull() && !identity.leafKey.isNull(),
          "conversion to Qt");
    return identity;
}

QSslConfiguration FileHostIdentity::trustingConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    roots.append(root);
    configuration.setCaCertificates(roots);
    return configuration;
}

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
    : FakeFileHost(FileHostIdentity::make({musicHost, adsHost, advertHost})) {}

FakeFileHost::FakeFileHost(FileHostIdentity identity) : identity_(std::move(identity)) {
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
            QObject::disconnect(connection->socket, nullptr, nullptr, nullptr);
            connection->socket->abort();
            delete connection->socket.data();
        }
    }
}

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

void FakeFileHost::release(const QByteArray& path) {
    if (auto found = files_.find(path);
        found != files_.end() && found->second.fault == Fault::hold) {
        found->second.fault = Fault::none;
    }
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

QByteArray FakeFileHost::sha1Of(const File& file) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QByteArray& part : file.parts) {
        hash.addData(part);
    }
    return hash.result().toHex();
}

std::size_t FakeFileHost::requestCount(const QByteArray& method, const QByteArray& path) const {
    return std::size_t(std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) {
        return r.method == method && r.path == path;
    }));
}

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
        if (socket->bytesAvailable() > 0) {
            onReadable(connection);
        }
    }
}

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
    Request request{requestLine.value(0), requestLine.value(1), {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const auto colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "host") {
            request.host = line.mid(colon + 1).trimmed();
        }
    }
    requests_.push_back(request);
    connection->path = request.path;

    const bool isHead = request.method == "HEAD";
    const auto found = files_.find(request.path);
    File file;
    if (found != files_.end()) {
        file = found->second;
    } else {
        file.parts.push_back("Not found");
        file.status = 404;
        file.headStatus = 404;
    }
    const int status = isHead ? file.headStatus : file.status;
    const qint64 size = file.size();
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
    ++activeGets_;
    maxActiveGets_ = std::max(maxActiveGets_, activeGets_);
    connection->file = std::move(file);
    const Fault fault = connection->file.fault;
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
            return;  // one piece per pause
        }
    }
    if (connection->sent >= connection->limit && connection->file.fault != Fault::stall &&
        socket->state() == QAbstractSocket::ConnectedState) {
        connection->slowTimer.reset();
        socket->disconnectFromHost();
    }
}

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
