#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <optional>

namespace melvora {

// Builds the TLS security context installed after a failed handshake: the system roots
// plus the pinned root shipped with the program (the public Amazon Root CA 1).
class SecurityContextGenerator {
public:
    // Qt resource holding the pinned root in PEM form.
    static constexpr const char* pinnedRootResource =
        ":/packages/melvora_core/assets/certificates/amazonRootCA1.pem";

    // The default configuration whose trusted roots are the system roots plus the pinned
    // roots. Throws std::runtime_error when the pinned root cannot be read.
    static QSslConfiguration pinnedAws();

    // The system's trusted roots, each once, read from the store on the first call and kept
    // for the rest of the process. Event loop only.
    static const QList<QSslCertificate>& systemRoots();

    // `certificates` with every repeat of an equal certificate left out, in their order.
    static QList<QSslCertificate> withoutDuplicates(const QList<QSslCertificate>& certificates);

    // The pinned roots: the packaged certificate, or the override. Throws
    // std::runtime_error when the packaged certificate cannot be read.
    static QList<QSslCertificate> pinnedRoots();

    // Replaces the packaged root by `roots` (tests pin a root of their own); std::nullopt
    // brings the packaged one back. Event loop only.
    static void overridePinnedRoots(std::optional<QList<QSslCertificate>> roots);

    // The default configuration trusting the system roots and `extraRoots`. The list is
    // set whole because adding certificates to the default configuration drops the
    // system roots.
    static QSslConfiguration withExtraRoots(const QList<QSslCertificate>& extraRoots);
};

}  // namespace melvora
