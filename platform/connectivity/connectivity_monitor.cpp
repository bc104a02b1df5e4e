/*
 * Answers a single connectivity query by making sure a Qt network information back end is loaded,
 * then translating its reading into a ConnectionKind. Reachability is judged before the transport
 * medium, so a medium is reported only for a machine that is not known to be offline. Nothing is
 * awaited, so the coroutine has its answer by the time the call returns.
 */
#include "platform/connectivity/connectivity_monitor.hpp"

#include <QNetworkInformation>

namespace melvora {

namespace {

// The default back end on Linux needs NetworkManager; the GLib one works without it.
bool loadAnyBackend() {
    if (QNetworkInformation::instance() || QNetworkInformation::loadDefaultBackend()) {
        return true;
    }
    // Reached only when the default failed; the first back end that loads wins.
    for (const QString& name : QNetworkInformation::availableBackends()) {
        if (QNetworkInformation::loadBackendByName(name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

QCoro::Task<ConnectionKind> QtConnectivityMonitor::currentConnection() {
    if (!loadAnyBackend()) {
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
        // The machine is reachable here, so an unrecognised medium gives other, not unknown.
        default:
            co_return ConnectionKind::other;
    }
}

}  // namespace melvora
