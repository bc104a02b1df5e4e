#include "melvora_core/helpers/http_helper/host_map.hpp"

#include <QNetworkRequest>
#include <QUrl>

#include "platform/service_locator.hpp"

namespace melvora {

void HostMap::add(const QString& host, Target target) {
    targets_[host.toLower()] = std::move(target);
}

void HostMap::apply(QNetworkRequest& request) const {
    QUrl url = request.url();
    const QString host = url.host();
    const auto found = targets_.find(host.toLower());
    if (found == targets_.end()) {
        return;
    }
    const int originalPort = url.port();
    url.setHost(found->second.address);
    if (found->second.port >= 0) {
        url.setPort(found->second.port);
    }
    request.setUrl(url);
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
