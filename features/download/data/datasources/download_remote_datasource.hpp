#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "platform/date_time.hpp"

class QNetworkAccessManager;
class QSslConfiguration;

namespace melvora {

// The audio file hosts: plain GET and HEAD on full URLs, no authorization header. The HTTP
// client and the security context are looked up at each request, so a replaced client
// serves the next one; a registered HostMap applies as for the API.
class DownloadRemoteDatasource {
public:
    using ClientProvider = std::function<std::shared_ptr<QNetworkAccessManager>()>;
    using SecurityContextProvider = std::function<std::shared_ptr<QSslConfiguration>()>;
    // Receives the body piece by piece, in order. Throwing stops the transfer and the
    // exception reaches the caller of stream().
    using BodySink = std::function<void(QByteArrayView)>;

    // A transfer that receives nothing for this long is given up.
    static constexpr std::chrono::seconds defaultIdleLimit{30};

    DownloadRemoteDatasource(ClientProvider client, SecurityContextProvider securityContext,
                             Microseconds idleLimit = defaultIdleLimit);

    // GET `url`: the whole body, whatever the status (a wrong body fails its content check
    // later). For small files; downloads use stream().
    QCoro::Task<QByteArray> get(std::string url) const;

    // GET `url`, handing the body to `sink` as it arrives, whatever the status. Throws
    // NetworkException when the exchange breaks (refused, cut, TLS failure),
    // RemoteRequestException (issue timeout) when nothing arrives for the idle limit, and
    // what the sink throws.
    QCoro::Task<> stream(std::string url, BodySink sink) const;

    // HEAD `url`, the answer discarded. Throws as stream().
    QCoro::Task<> head(std::string url) const;

    // Whether HEAD `url` is answered with status 200. Throws as stream().
    QCoro::Task<bool> isUrlAvailable(std::string url) const;

private:
    // One exchange; returns the status code.
    QCoro::Task<int> exchange(std::string url, bool headOnly, BodySink sink) const;

    ClientProvider client_;
    SecurityContextProvider securityContext_;
    Microseconds idleLimit_;
};

}  // namespace melvora
