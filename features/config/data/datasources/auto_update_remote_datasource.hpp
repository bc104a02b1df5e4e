#pragma once

#include <memory>

namespace melvora {

class HttpHelper;

// The API side of the update check. The check needs nothing from the server yet.
class AutoUpdateRemoteDatasource {
public:
    explicit AutoUpdateRemoteDatasource(std::shared_ptr<HttpHelper> http)
        : http_(std::move(http)) {}

    const std::shared_ptr<HttpHelper>& http() const noexcept { return http_; }

private:
    std::shared_ptr<HttpHelper> http_;
};

}  // namespace melvora
