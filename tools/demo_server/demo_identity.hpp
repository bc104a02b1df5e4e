#pragma once

#include <QString>
#include <QStringList>

#include "support/test_tls_identity.hpp"

namespace melvora::demo {

// The demo's certificate authority and server certificate, kept in `folder` (root.pem,
// server.pem, server.key): made on the first run, made again when the server certificate
// is about to expire. The demo build of the player trusts root.pem. Throws
// std::runtime_error when the files cannot be written or made.
testing::TestTlsIdentity loadOrMakeIdentity(const QString& folder, const QStringList& hostNames);

}  // namespace melvora::demo
