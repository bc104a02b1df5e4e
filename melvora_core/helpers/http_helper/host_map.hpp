#pragma once

#include <QString>
#include <map>
#include <string_view>

class QNetworkRequest;

namespace melvora {

// Sends requests for chosen host names to other addresses (a server on this machine) while
// TLS still checks the certificate against the original name. Only test and demo wiring
// register one in the service locator; the program has none, so its requests go where their
// URLs say.
class HostMap {
public:
    struct Target {
        QString address;  // an IP address or host name
        int port = -1;    // -1 keeps the URL's port
    };

    // The map written in a build setting: entries "host=address:port" (or "host=address",
    // keeping the URL's port) separated by ';'; blanks around the parts are ignored.
    // Throws std::invalid_argument for an entry of another shape.
    static HostMap fromSetting(std::string_view setting);

    // Requests for `host` (any letter case) go to `target` from now on.
    void add(const QString& host, Target target);
    bool empty() const noexcept { return targets_.empty(); }

    // Rewrites the URL of a request whose host is mapped and makes TLS verify the original
    // host name; the Host header keeps the original too. Other requests stay as they are.
    void apply(QNetworkRequest& request) const;

private:
    std::map<QString, Target> targets_;
};

// Applies the HostMap registered in the service locator, if there is one. Never throws
// beyond std::bad_alloc.
void applyRegisteredHostMap(QNetworkRequest& request);

}  // namespace melvora
