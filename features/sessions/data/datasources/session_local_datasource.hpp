#pragma once

#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/sessions/data/dtos/session_request_dto.hpp"

namespace melvora {

class SecureStorage;

// Sessions in the "session" bucket: one entry per session, key its local UUID, value the
// JSON text of its transfer form.
class SessionLocalDatasource {
public:
    static constexpr const char* storeFailureMessage =
        "It was not possible to store the SessionRequestDto locally";

    explicit SessionLocalDatasource(std::shared_ptr<SecureStorage> bucket);

    // Writes the session under its UUID. Throws LocalRequestException(notReady,
    // storeFailureMessage).
    QCoro::Task<> post(SessionRequestDto session);
    // Every stored session that reads, in key order. A value that does not read is deleted
    // (each entry holding it) and skipped without a message. Throws the bucket's
    // LocalRequestException when it cannot be read; deletion failures pass unchanged.
    QCoro::Task<std::vector<SessionRequestDto>> getAll();
    // A missing entry is no error; store failures pass unchanged.
    QCoro::Task<> deleteKey(std::string uuid);

private:
    std::shared_ptr<SecureStorage> bucket_;
};

}  // namespace melvora
