#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "melvora_core/helpers/file_helper/available_directories.hpp"

namespace melvora {

class ServiceLocator;
class ConnectivityMonitor;

// The composition root: builds every long-lived service and registers it in the locator,
// step by step in a fixed order, each step awaited before the next.
class DependencyInjection {
public:
    DependencyInjection(ServiceLocator& locator, AvailableDirectories directories,
                        std::shared_ptr<ConnectivityMonitor> connectivityMonitor);

    // Throws what a step throws; the registrations made before it stay.
    QCoro::Task<> registerServices();

private:
    QCoro::Task<> registerRequired();
    QCoro::Task<> registerOtherHelpers();

    ServiceLocator& locator_;
    AvailableDirectories directories_;
    std::shared_ptr<ConnectivityMonitor> connectivityMonitor_;
};

}  // namespace melvora
