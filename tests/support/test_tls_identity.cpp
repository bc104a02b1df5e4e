/*
 * Builds a throw-away root certificate and a server certificate signed by it with OpenSSL, then
 * carries them into Qt's types as PEM text held in memory. The root must be finished before the
 * server certificate, which takes its issuer name, key identifier and signature from it. Each
 * OpenSSL call that can fail goes through one check that throws, and owning pointers release what
 * was built up to then.
 */
#include "support/test_tls_identity.hpp"

#include <QByteArray>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace melvora::testing {

namespace {

// One deleter serves all the owning pointers here; the pointer type selects the matching OpenSSL
// free function.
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

// The context tells OpenSSL which certificates to derive values from: "hash" is computed from the
// subject's public key and "keyid" is copied from the issuer, so both must be in place before the
// call. X509_add_ext stores a copy, which is why the extension made here is still freed.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, OpenSslFree> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    check(extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

// A certificate for `key` named `commonName`, signed by `issuerKey` (self-signed when
// `issuer` is null); a server certificate carries `altNames`.
Certificate newCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                           EVP_PKEY* issuerKey, const std::string& altNames = {}) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "allocation");
    X509* cert = certificate.get();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    check(X509_set_version(cert, 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1, "serial");
    // Valid from an hour ago, which tolerates small clock differences, until seven days from now,
    // both by the system's real clock.
    check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "validity");
    check(X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600) != nullptr, "validity");
    check(X509_set_pubkey(cert, key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                     0) == 1,
          "name");
    // A root is its own issuer, so its subject name has to be filled in before it is copied as the
    // issuer name.
    X509* signer = issuer ? issuer : cert;
    check(X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1, "issuer");
    // The root needs this identifier too: "keyid:always" on the server certificate fails when the
    // issuer has none.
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
    // Signing comes last because the signature covers all the fields and extensions above. Success
    // is the signature's size, not 1.
    check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "signing");
    return certificate;
}

QByteArray pemOf(const std::function<int(BIO*)>& write) {
    std::unique_ptr<BIO, OpenSslFree> bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr && write(bio.get()) == 1, "PEM writing");
    char* data = nullptr;
    // The data still belongs to the BIO, so the returned array has to copy it before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, qsizetype(size));
}

}  // namespace

TestTlsIdentity TestTlsIdentity::make(const QString& rootName, const QStringList& hostNames) {
    // Counts on across calls, so certificates made in one process never share a serial: the first
    // call uses 1 and 2, the next 3 and 4.
    static long serial = 1;
    std::string altNames = "IP:127.0.0.1,DNS:localhost";
    for (const QString& name : hostNames) {
        altNames += ",DNS:" + name.toStdString();
    }
    const Key rootKey = newKey();
    const QByteArray rootCommonName = rootName.toUtf8();
    const Certificate root =
        newCertificate(rootKey.get(), rootCommonName.constData(), serial++, nullptr, rootKey.get());
    const Key leafKey = newKey();
    const Certificate leaf =
        newCertificate(leafKey.get(), "127.0.0.1", serial++, root.get(), rootKey.get(), altNames);

    TestTlsIdentity identity;
    identity.root = QSslCertificate(
        pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, root.get()); }), QSsl::Pem);
    identity.leaf = QSslCertificate(
        pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, leaf.get()); }), QSsl::Pem);
    identity.leafKey = QSslKey(pemOf([&](BIO* bio) {
                                   // No cipher is given, so the key is written unencrypted and Qt
                                   // can read it without a passphrase.
                                   return PEM_write_bio_PrivateKey(bio, leafKey.get(), nullptr,
                                                                   nullptr, 0, nullptr, nullptr);
                               }),
                               QSsl::Ec, QSsl::Pem);
    // Qt's constructors do not throw on PEM they cannot read; they leave a null object, which is
    // turned into an error here.
    check(!identity.root.isNull() && !identity.leaf.isNull() && !identity.leafKey.isNull(),
          "conversion to Qt");
    return identity;
}

QSslConfiguration TestTlsIdentity::trustingConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Setting the CA list replaces it, so the system's roots are gathered first. Only this copy of
    // the default configuration changes.
    QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    roots.append(root);
    configuration.setCaCertificates(roots);
    return configuration;
}

}  // namespace melvora::testing
