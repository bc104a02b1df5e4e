#include "support/fake_api_server.hpp"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTimer>
#include <stdexcept>

namespace melvora::testing {

namespace {

QString methodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        default:
            return "OTHER";
    }
}

void answer(QHttpServerResponder& responder, const FakeApiServer::Reply& reply) {
    responder.write(reply.body, reply.contentType,
                    static_cast<QHttpServerResponder::StatusCode>(reply.status));
}

}  // namespace

std::optional<QByteArray> FakeApiServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

FakeApiServer::FakeApiServer() {
    server_.setMissingHandler([this](const QHttpServerRequest& request,
                                     QHttpServerResponder&& responder) {
        Request captured{methodName(request.method()), request.url().path(),
                         request.url().query(), {}, request.body()};
        for (const auto& header : request.headers()) {
            captured.headers.emplace_back(header.first, header.second);
        }
        requests_.push_back(captured);

        auto it = scripts_.find({captured.method, captured.path});
        if (it == scripts_.end() || it->second.empty()) {
            responder.write(QHttpServerResponder::StatusCode::NotFound);
            return;
        }
        Reply reply = it->second.front();
        if (it->second.size() > 1) {
            it->second.pop_front();
        }
        if (reply.never) {
            heldResponders_.push_back(
                std::make_shared<QHttpServerResponder>(std::move(responder)));
            return;
        }
        if (reply.delay.count() > 0) {
            auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
            heldResponders_.push_back(held);
            QTimer::singleShot(reply.delay, &server_, [held, reply] { answer(*held, reply); });
            return;
        }
        answer(responder, reply);
    });
    port_ = server_.listen(QHostAddress::LocalHost, 0);
    if (port_ == 0) {
        throw std::runtime_error("Fake API server could not listen");
    }
}

FakeApiServer::~FakeApiServer() {
    for (QTcpServer* listener : server_.servers()) {
        listener->close();
    }
}

QUrl FakeApiServer::baseUrl() const {
    return QUrl(QString("http://127.0.0.1:%1").arg(port_));
}

void FakeApiServer::script(const QString& method, const QString& path, Reply reply) {
    scripts_[{method, path}].push_back(std::move(reply));
}

std::vector<FakeApiServer::Request> FakeApiServer::requestsTo(const QString& method,
                                                              const QString& path) const {
    std::vector<Request> matching;
    for (const auto& request : requests_) {
        if (request.method == method && request.path == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

}  // namespace melvora::testing
