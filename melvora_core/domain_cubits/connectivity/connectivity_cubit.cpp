#include "melvora_core/domain_cubits/connectivity/connectivity_cubit.hpp"

namespace melvora {

ConnectivityCubit::ConnectivityCubit(std::shared_ptr<ConnectivityMonitor> monitor)
    : Cubit(ConnectivityStatus::offline), monitor_(std::move(monitor)) {}

QCoro::Task<> ConnectivityCubit::checkConnectivity() {
    // The frame keeps what it needs: the holder may be gone when the answer comes.
    const std::weak_ptr<const bool> alive = alive_;
    const std::shared_ptr<ConnectivityMonitor> monitor = monitor_;
    const ConnectionKind kind = co_await monitor->currentConnection();
    if (alive.expired() || isClosed()) {
        co_return;
    }
    emit(kind == ConnectionKind::none ? ConnectivityStatus::offline : ConnectivityStatus::online);
}

}  // namespace melvora
