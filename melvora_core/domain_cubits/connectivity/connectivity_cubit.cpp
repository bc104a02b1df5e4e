#include "melvora_core/domain_cubits/connectivity/connectivity_cubit.hpp"

namespace melvora {

ConnectivityCubit::ConnectivityCubit(std::shared_ptr<ConnectivityMonitor> monitor)
    : Cubit(ConnectivityStatus::offline), monitor_(std::move(monitor)) {}

QCoro::Task<> ConnectivityCubit::checkConnectivity() {
    const ConnectionKind kind = co_await monitor_->currentConnection();
    if (!isClosed()) {
        emit(kind == ConnectionKind::none ? ConnectivityStatus::offline
                                          : ConnectivityStatus::online);
    }
}

}  // namespace melvora
