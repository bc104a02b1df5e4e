#include "features/common/di/dependency_injection.hpp"

#include "melvora_core/domain_cubits/connectivity/connectivity_cubit.hpp"
#include "melvora_core/helpers/file_helper/file_helper.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/detach.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

DependencyInjection::DependencyInjection(ServiceLocator& locator,
                                         AvailableDirectories directories,
                                         std::shared_ptr<ConnectivityMonitor> connectivityMonitor)
    : locator_(locator),
      directories_(std::move(directories)),
      connectivityMonitor_(std::move(connectivityMonitor)) {}

QCoro::Task<> DependencyInjection::registerServices() {
    co_await registerRequired();
    co_await registerOtherHelpers();
}

QCoro::Task<> DependencyInjection::registerRequired() {
    logger(directories_.toString());
    locator_.registerSingleton<AvailableDirectories>(
        std::make_shared<AvailableDirectories>(directories_));
    locator_.registerLazySingleton<ConnectivityCubit>([monitor = connectivityMonitor_] {
        auto cubit = std::make_shared<ConnectivityCubit>(monitor);
        detach(cubit->checkConnectivity());
        return cubit;
    });
    co_return;
}

QCoro::Task<> DependencyInjection::registerOtherHelpers() {
    locator_.registerSingleton<FileHelper>(
        std::make_shared<FileHelper>(*locator_.get<AvailableDirectories>()));
    co_return;
}

}  // namespace melvora
