/*
 * Builds TLS configurations that trust the system's root certificates together with a list of
 * extra ones. The pinned path takes its extra roots from an override held in memory or, without
 * one, from a PEM resource parsed again on each call. Both the override and the cached system
 * roots are process-wide state, and an override affects only configurations built after it.
 */
#include "melvora_core/helpers/http_helper/security_context_generator.hpp"

#include <QFile>
#include <QSet>
#include <stdexcept>

namespace melvora {

namespace {

std::optional<QList<QSslCertificate>>& pinnedOverride() {
    static std::optional<QList<QSslCertificate>> roots;
    return roots;
}

}  // namespace

const QList<QSslCertificate>& SecurityContextGenerator::systemRoots() {
    // Each read of the store parses every file in it again (tens of milliseconds). A store
    // that holds each root both as a file and in a bundle gives every root twice.
    static const QList<QSslCertificate> roots =
        withoutDuplicates(QSslConfiguration::systemCaCertificates());
    return roots;
}

QList<QSslCertificate> SecurityContextGenerator::withoutDuplicates(
    const QList<QSslCertificate>& certificates) {
    QList<QSslCertificate> unique;
    unique.reserve(certificates.size());
    QSet<QSslCertificate> seen;
    for (const QSslCertificate& certificate : certificates) {
        // The set answers whether a certificate was seen while the list keeps the order: A, B, A
        // gives A, B.
        if (!seen.contains(certificate)) {
            seen.insert(certificate);
            unique.append(certificate);
        }
    }
    return unique;
}

QSslConfiguration SecurityContextGenerator::pinnedAws() {
    return withExtraRoots(pinnedRoots());
}

QList<QSslCertificate> SecurityContextGenerator::pinnedRoots() {
    // This tests for a set optional, not a filled list: an empty override pins no roots and skips
    // the resource.
    if (pinnedOverride()) {
        return *pinnedOverride();
    }
    QFile file(pinnedRootResource);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("The pinned root certificate could not be read: ") +
                                 pinnedRootResource);
    }
    const QList<QSslCertificate> roots = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // fromData reports unparsable input only as an empty list, which would otherwise leave the
    // pinned root out silently.
    if (roots.isEmpty()) {
        throw std::runtime_error(std::string("The pinned root certificate is not PEM: ") +
                                 pinnedRootResource);
    }
    return roots;
}

void SecurityContextGenerator::overridePinnedRoots(std::optional<QList<QSslCertificate>> roots) {
    pinnedOverride() = std::move(roots);
}

QSslConfiguration SecurityContextGenerator::withExtraRoots(
    const QList<QSslCertificate>& extraRoots) {
    // This is a copy, so the process-wide default stays unchanged.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(systemRoots() + extraRoots);
    return configuration;
}

}  // namespace melvora
