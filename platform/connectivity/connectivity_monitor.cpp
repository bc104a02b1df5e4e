#include "platform/connectivity/connectivity_monitor.hpp"

#include <QNetworkInformation>

namespace melvora {

QCoro::Task<ConnectionKind> QtConnectivityMonitor::currentConnection() {
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) {
        co_return ConnectionKind::unknown;
    }
    const QNetworkInformation* info = QNetworkInformation::instance();
    switch (info->reachability()) {
        case QNetworkInformation::Reachability::Disconnected:
            co_return ConnectionKind::none;
        case QNetworkInformation::Reachability::Unknown:
            co_return ConnectionKind::unknown;
        default:
            break;
    }
    switch (info->transportMedium()) {
        case QNetworkInformation::TransportMedium::WiFi:
            co_return ConnectionKind::wifi;
        case QNetworkInformation::TransportMedium::Ethernet:
            co_return ConnectionKind::ethernet;
        case QNetworkInformation::TransportMedium::Cellular:
            co_return ConnectionKind::mobile;
        case QNetworkInformation::TransportMedium::Bluetooth:
            co_return ConnectionKind::bluetooth;
        default:
            co_return ConnectionKind::other;
    }
}

}  // namespace melvora
