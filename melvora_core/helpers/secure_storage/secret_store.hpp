#pragma once

#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace melvora {

// The operating system's protected per-user secret storage, reduced to named text secrets.
// Implementations throw PlatformException (platform/platform_exception.hpp) when the
// storage cannot be used at all, e.g. no secret service is running; a secret that is simply
// not there is not a failure.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The secret stored under `name`, or nothing when there is none.
    virtual QCoro::Task<std::optional<std::string>> read(std::string name) = 0;
    // Stores `secret` under `name`, replacing an earlier one.
    virtual QCoro::Task<> write(std::string name, std::string secret) = 0;
    // Forgets the secret under `name`; a missing one is no failure.
    virtual QCoro::Task<> remove(std::string name) = 0;
};

}  // namespace melvora
