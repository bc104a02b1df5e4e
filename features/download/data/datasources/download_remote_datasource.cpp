#include "features/download/data/datasources/download_remote_datasource.hpp"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <exception>
#include <utility>

#include <qcoro/qcoronetworkreply.h>

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/http_helper/host_map.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "platform/clock.hpp"

namespace melvora {

namespace {

// Bytes Qt may hold for a reply before we read them: the body passes through in pieces.
constexpr qint64 readBufferSize = 1 << 20;

struct DeleteLater {
    void operator()(QNetworkReply* reply) const noexcept { reply->deleteLater(); }
};

// Errors that Qt derives from a status that arrived with a whole response; anything else
// means the exchange itself broke.
bool isStatusError(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return error == QNetworkReply::NoError ||
           error == QNetworkReply::ProtocolInvalidOperationError || (code >= 201 && code <= 299) ||
           (code >= 401 && code <= 499);
}

// What a sink and the idle timer leave for the awaiting coroutine.
struct TransferState {
    std::exception_ptr sinkFailure;
    bool timedOut = false;
    Timer idle;
};

}  // namespace

DownloadRemoteDatasource::DownloadRemoteDatasource(ClientProvider client,
                                                   SecurityContextProvider securityContext,
                                                   Microseconds idleLimit)
    : client_(std::move(client)),
      securityContext_(std::move(securityContext)),
      idleLimit_(idleLimit) {}

QCoro::Task<QByteArray> DownloadRemoteDatasource::get(std::string url) const {
    auto body = std::make_shared<QByteArray>();
    // Named: GCC 12 destroys a temporary of a co_await expression twice.
    BodySink sink = [body](QByteArrayView chunk) { body->append(chunk); };
    co_await exchange(std::move(url), false, std::move(sink));
    co_return std::move(*body);
}

QCoro::Task<> DownloadRemoteDatasource::stream(std::string url, BodySink sink) const {
    co_await exchange(std::move(url), false, std::move(sink));
}

QCoro::Task<> DownloadRemoteDatasource::head(std::string url) const {
    BodySink none;
    co_await exchange(std::move(url), true, std::move(none));
}

QCoro::Task<bool> DownloadRemoteDatasource::isUrlAvailable(std::string url) const {
    BodySink none;
    const int status = co_await exchange(std::move(url), true, std::move(none));
    co_return status == 200;
}

QCoro::Task<int> DownloadRemoteDatasource::exchange(std::string url, bool headOnly,
                                                    BodySink sink) const {
    // Held for the whole exchange: a client replaced meanwhile must not die under its reply.
    const std::shared_ptr<QNetworkAccessManager> client = client_();
    const std::shared_ptr<QSslConfiguration> securityContext = securityContext_();
    const Microseconds idleLimit = idleLimit_;
    const std::string method = headOnly ? "HEAD" : "GET";

    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setSslConfiguration(*securityContext);
    applyRegisteredHostMap(request);

    std::unique_ptr<QNetworkReply, DeleteLater> reply(headOnly ? client->head(request)
                                                               : client->get(request));
    reply->setReadBufferSize(readBufferSize);
    const QPointer<QNetworkReply> target(reply.get());
    auto state = std::make_shared<TransferState>();

    // Restarted whenever something arrives. Aborting ends the awaited reply; deleting it
    // would leave this coroutine suspended for ever.
    const auto restartIdleTimer = [state, target, idleLimit] {
        const std::weak_ptr<TransferState> weak = state;
        state->idle = clock().singleShot(idleLimit, [weak, target] {
            if (auto held = weak.lock()) {
                held->timedOut = true;
            }
            if (target) {
                target->abort();
            }
        });
    };
    restartIdleTimer();
    const auto deliver = [state, target, sink] {
        if (!target || state->sinkFailure) {
            return;
        }
        const QByteArray chunk = target->readAll();
        if (chunk.isEmpty() || !sink) {
            return;
        }
        try {
            sink(chunk);
        } catch (...) {
            state->sinkFailure = std::current_exception();
            // Not from inside the reply's own signal.
            QMetaObject::invokeMethod(target.data(), &QNetworkReply::abort, Qt::QueuedConnection);
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                     [deliver, restartIdleTimer] {
                         restartIdleTimer();
                         deliver();
                     });

    co_await reply.get();
    state->idle.cancel();
    if (!state->sinkFailure && !state->timedOut) {
        deliver();  // whatever came with the end of the reply
    }

    if (state->sinkFailure) {
        std::rethrow_exception(state->sinkFailure);
    }
    if (state->timedOut) {
        throw RemoteRequestException(
            RemoteRequestException::noStatusCode,
            "The server didn't response in time for the " + method + " to " + url,
            RemoteRequestIssue::timeout);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || !isStatusError(reply->error())) {
        throw NetworkException(reply->errorString().toStdString() + ", uri = " + url);
    }
    co_return status.toInt();
}

}  // namespace melvora
