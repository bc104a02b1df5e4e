#include "melvora_core/helpers/http_helper/security_context_generator.hpp"

#include <QFile>
#include <stdexcept>

namespace melvora {

namespace {

std::optional<QList<QSslCertificate>>& pinnedOverride() {
    static std::optional<QList<QSslCertificate>> roots;
    return roots;
}

}  // namespace

const QList<QSslCertificate>& SecurityContextGenerator::systemRoots() {
    // Each read of the store parses every file in it again (tens of milliseconds).
    static const QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    return roots;
}

QSslConfiguration SecurityContextGenerator::pinnedAws() {
    return withExtraRoots(pinnedRoots());
}

QList<QSslCertificate> SecurityContextGenerator::pinnedRoots() {
    if (pinnedOverride()) {
        return *pinnedOverride();
    }
    QFile file(pinnedRootResource);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("The pinned root certificate could not be read: ") +
                                 pinnedRootResource);
    }
    const QList<QSslCertificate> roots = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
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
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(systemRoots() + extraRoots);
    return configuration;
}

}  // namespace melvora
