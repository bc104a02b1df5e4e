#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>

namespace melvora::testing {

// A certificate authority and a server certificate signed by it, made at run time. The
// server certificate names 127.0.0.1, localhost and `hostNames` (a request sent to this
// machine through the host map verifies its original host name). Nothing trusts the root
// unless a test adds it.
struct TestTlsIdentity {
    QSslCertificate root;
    QSslCertificate leaf;
    QSslKey leafKey;

    // `rootName` is the common name of the root. Throws std::runtime_error when OpenSSL
    // fails.
    static TestTlsIdentity make(const QString& rootName = "Melvora Test Root",
                                const QStringList& hostNames = {});

    // The system roots plus this root.
    QSslConfiguration trustingConfiguration() const;
};

}  // namespace melvora::testing
