#pragma once

#include <qcoro/qcorotask.h>

namespace melvora {

enum class ConnectionKind { none, wifi, ethernet, mobile, bluetooth, other, unknown };

// The operating system's view of the network connection.
class ConnectivityMonitor {
public:
    virtual ~ConnectivityMonitor() = default;
    // The current connection kind, asked once; `unknown` when the system cannot tell.
    virtual QCoro::Task<ConnectionKind> currentConnection() = 0;
};

// On Qt's network information back ends (Network List Manager on Windows; NetworkManager,
// else GLib's network monitor, on Linux). Where none loads the answer is `unknown`.
class QtConnectivityMonitor final : public ConnectivityMonitor {
public:
    QCoro::Task<ConnectionKind> currentConnection() override;
};

}  // namespace melvora
