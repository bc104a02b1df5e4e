/*
 * Reads a TLS root, a server certificate and its key from PEM files and reuses them while they are
 * usable; otherwise it makes a new set and stores it. Reuse keeps the root the same from run to
 * run, so a client that trusts root.pem need not be given a new one at each start.
 */
#include "tools/demo_server/demo_identity.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <stdexcept>

namespace melvora::demo {

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        throw std::runtime_error("Cannot write " + path.toStdString());
    }
}

}  // namespace

testing::TestTlsIdentity loadOrMakeIdentity(const QString& folder, const QStringList& hostNames) {
    if (!QDir().mkpath(folder)) {
        throw std::runtime_error("Cannot create " + folder.toStdString());
    }
    const QString rootPath = folder + "/root.pem";
    const QString leafPath = folder + "/server.pem";
    const QString keyPath = folder + "/server.key";

    testing::TestTlsIdentity identity;
    identity.root = QSslCertificate(readFile(rootPath), QSsl::Pem);
    identity.leaf = QSslCertificate(readFile(leafPath), QSsl::Pem);
    identity.leafKey = QSslKey(readFile(keyPath), QSsl::Ec, QSsl::Pem);
    // A missing or unreadable file gives a null certificate or key, so the first run falls through
    // to making the set. The server certificate must have more than a day left and name the root
    // as its issuer. The list of host names is not compared: it counts only when a new set is
    // made.
    const bool usable = !identity.root.isNull() && !identity.leaf.isNull() &&
                        !identity.leafKey.isNull() &&
                        identity.leaf.expiryDate() > QDateTime::currentDateTimeUtc().addDays(1) &&
                        identity.leaf.issuerInfo(QSslCertificate::CommonName) ==
                            identity.root.subjectInfo(QSslCertificate::CommonName);
    if (usable) {
        return identity;
    }
    identity = testing::TestTlsIdentity::make("Melvora Demo Root", hostNames);
    writeFile(keyPath, identity.leafKey.toPem());
    writeFile(leafPath, identity.leaf.toPem());
    writeFile(rootPath, identity.root.toPem());
    return identity;
}

}  // namespace melvora::demo
