#include "support/fake_api_server.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    for (const auto& [name, value] : reply.headers) {
        responder.writeHeader(name, value);
    }
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}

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
        throw std::runtime_error(std::string("Test certificate: ") + what + " failed");
    }
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, OpenSslFree> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    check(extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

// A certificate for `key` named `commonName`, signed by `issuerKey` (self-signed when
// `issuer` is null).
Certificate newCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                           EVP_PKEY* issuerKey) {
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
        addExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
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

}  // namespace

std::optional<QByteArray> FakeApiServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

TestTlsIdentity TestTlsIdentity::make(const QString& rootName) {
    static long serial = 1;
    const Key rootKey = newKey();
    const QByteArray rootCommonName = rootName.toUtf8();
    const Certificate root =
        newCertificate(rootKey.get(), rootCommonName.constData(), serial++, nullptr, rootKey.get());
    const Key leafKey = newKey();
    const Certificate leaf =
        newCertificate(leafKey.get(), "127.0.0.1", serial++, root.get(), rootKey.get());

    TestTlsIdentity identity;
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

FakeApiServer::FakeApiServer() {
    start();
}

FakeApiServer::FakeApiServer(const TestTlsIdentity& identity) : tls_(true) {
    server_.sslSetup(identity.leaf, identity.leafKey);
    start();
}

void FakeApiServer::start() {
    server_.setMissingHandler([this](const QHttpServerRequest& request,
                                     QHttpServerResponder&& responder) {
        Request captured{methodName(request.method()),
                         request.url().path(),
                         request.url().query(),
                         {},
                         request.body()};
        for (const auto& header : request.headers()) {
            captured.headers.emplace_back(header.first, header.second);
        }
        requests_.push_back(captured);

        std::deque<Reply>* queue = nullptr;
        std::deque<Reply> handled;
        if (auto handler = handlers_.find({captured.method, captured.path});
            handler != handlers_.end()) {
            handled.push_back(handler->second(captured));
            queue = &handled;
        } else if (auto exact = scripts_.find({captured.method, captured.path});
                   exact != scripts_.end()) {
            queue = &exact->second;
        } else {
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
        Reply reply = queue->front();
        if (queue->size() > 1) {
            queue->pop_front();
        }
        if (reply.never) {
            heldResponders_.push_back(std::make_shared<QHttpServerResponder>(std::move(responder)));
            return;
        }
        if (reply.delay.count() > 0) {
            auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
            heldResponders_.push_back(held);
            QTimer::singleShot(reply.delay, &server_, [held, reply] { answer(*held, reply); });
            return;
        }
        answer(responder, reply);
    });
    port_ = server_.listen(QHostAddress::LocalHost, 0);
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

bool FakeApiServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    QDeadlineTimer deadline(limit);
    while (requests_.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return requests_.size() >= count;
}

void FakeApiServer::script(const QString& method, const QString& path, Reply reply) {
    scripts_[{method, path}].push_back(std::move(reply));
}

void FakeApiServer::handle(const QString& method, const QString& path, Handler handler) {
    handlers_[{method, path}] = std::move(handler);
}

void FakeApiServer::rescript(const QString& method, const QString& path, Reply reply) {
    scripts_[{method, path}] = std::deque<Reply>{std::move(reply)};
}

void FakeApiServer::scriptPrefix(const QString& method, const QString& prefix, Reply reply) {
    prefixScripts_[{method, prefix}].push_back(std::move(reply));
}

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
