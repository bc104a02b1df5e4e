/*
 * Redirects requests for chosen hosts to other addresses while the server still sees the original
 * host name. fromSetting() parses the text into a map, and apply() rewrites a matching request.
 * applyRegisteredHostMap() does so with the map held by the service locator, or leaves the request
 * alone if none is registered.
 */
#include "melvora_core/helpers/http_helper/host_map.hpp"

#include <QNetworkRequest>
#include <QUrl>
#include <stdexcept>
#include <string>

#include "platform/service_locator.hpp"

namespace melvora {

// For "a=b:80;c=d", host a goes to b on port 80 and c goes to d with port -1, meaning the request
// keeps its own. One malformed entry throws, so no partial map is returned.
HostMap HostMap::fromSetting(std::string_view setting) {
    HostMap map;
    const QString text = QString::fromUtf8(setting.data(), qsizetype(setting.size()));
    for (const QString& entry : text.split(';', Qt::SkipEmptyParts)) {
        if (entry.trimmed().isEmpty()) {
            continue;
        }
        const QStringList sides = entry.split('=');
        const QString host = sides.value(0).trimmed();
        const QString target = sides.value(1).trimmed();
        const qsizetype colon = target.lastIndexOf(':');
        const QString address = (colon < 0 ? target : target.left(colon)).trimmed();
        bool portOk = colon < 0;
        const int port = colon < 0 ? -1 : target.mid(colon + 1).trimmed().toInt(&portOk);
        if (sides.size() != 2 || host.isEmpty() || address.isEmpty() || !portOk || port == 0 ||
            port > 65535) {
            throw std::invalid_argument("Malformed host map entry: " + entry.toStdString());
        }
        map.add(host, {address, port});
    }
    return map;
}

void HostMap::add(const QString& host, Target target) {
    // Lower-case keys match the lookup in apply(); a repeated host overwrites the earlier target.
    targets_[host.toLower()] = std::move(target);
}

void HostMap::apply(QNetworkRequest& request) const {
    QUrl url = request.url();
    const QString host = url.host();
    const auto found = targets_.find(host.toLower());
    if (found == targets_.end()) {
        return;
    }
    // Read before setPort() changes it, as the Host header must carry the original port.
    const int originalPort = url.port();
    url.setHost(found->second.address);
    if (found->second.port >= 0) {
        url.setPort(found->second.port);
    }
    request.setUrl(url);
    // Makes TLS check the certificate against the original name rather than the substituted
    // address.
    request.setPeerVerifyName(host);
    request.setRawHeader("Host", originalPort >= 0
                                     ? (host + ':' + QString::number(originalPort)).toUtf8()
                                     : host.toUtf8());
}

void applyRegisteredHostMap(QNetworkRequest& request) {
    ServiceLocator& locator = ServiceLocator::instance();
    if (!locator.isRegistered<HostMap>()) {
        return;
    }
    locator.get<HostMap>()->apply(request);
}

}  // namespace melvora
