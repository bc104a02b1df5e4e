#include "features/common/di/dependency_injection.hpp"

#include "melvora_core/domain_cubits/connectivity/connectivity_cubit.hpp"
#include "platform/detach.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

DependencyInjection::DependencyInjection(ServiceLocator& locator,
                                         std::shared_ptr<ConnectivityMonitor> connectivityMonitor)
    : locator_(locator), connectivityMonitor_(std::move(connectivityMonitor)) {}

QCoro::Task<> DependencyInjection::registerServices() {
    co_await registerRequired();
}

QCoro::Task<> DependencyInjection::registerRequired() {
    locator_.registerLazySingleton<ConnectivityCubit>([monitor = connectivityMonitor_] {
        auto cubit = std::make_shared<ConnectivityCubit>(monitor);
        detach(cubit->checkConnectivity());
        return cubit;
    });
    co_return;
}

}  // namespace melvora
