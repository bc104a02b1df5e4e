#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "platform/connectivity/connectivity_monitor.hpp"
#include "platform/cubit.hpp"

namespace melvora {

enum class ConnectivityStatus { online, offline };

// Whether the machine has a network connection, as last checked. Not subscribed to
// changes: callers re-check when they need a fresh answer.
class ConnectivityCubit : public Cubit<ConnectivityStatus> {
public:
    explicit ConnectivityCubit(std::shared_ptr<ConnectivityMonitor> monitor);

    bool isOnline() const noexcept { return state() == ConnectivityStatus::online; }

    // Asks the monitor once: no connection is `offline`, any other answer (including
    // "cannot tell") is `online`. An answer that comes after the holder was destroyed or
    // closed is dropped. Never throws.
    QCoro::Task<> checkConnectivity();

private:
    std::shared_ptr<ConnectivityMonitor> monitor_;
    // Expires with the holder; a check that outlives it sees that.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace melvora
