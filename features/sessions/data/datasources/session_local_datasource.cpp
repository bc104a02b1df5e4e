/*
 * Keeps session requests as JSON text in secure storage, keyed by their local UUID. Reading them
 * back also cleans up, since entries that no longer parse are removed and not returned.
 */
#include "features/sessions/data/datasources/session_local_datasource.hpp"

#include <optional>

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"

namespace melvora {

namespace {

std::optional<SessionRequestDto> parseSession(const std::string& text) {
    try {
        return SessionRequestDto::fromJsonText(text);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

SessionLocalDatasource::SessionLocalDatasource(std::shared_ptr<SecureStorage> bucket)
    : bucket_(std::move(bucket)) {}

QCoro::Task<> SessionLocalDatasource::post(SessionRequestDto session) {
    bool stored = true;
    try {
        co_await bucket_->set(session.localUuid, session.toJsonText());
    } catch (...) {
        stored = false;
    }
    // Any failure, in making the text or in storing it, reaches the caller as this one exception
    // type.
    if (!stored) {
        throw LocalRequestException(LocalRequestExceptionIssue::notReady, storeFailureMessage);
    }
}

QCoro::Task<std::vector<SessionRequestDto>> SessionLocalDatasource::getAll() {
    const std::vector<std::string> values = co_await bucket_->getAll();
    std::vector<SessionRequestDto> sessions;
    for (const std::string& value : values) {
        if (auto session = parseSession(value)) {
            sessions.push_back(std::move(*session));
        } else {
            // getAll returns values without their keys, so an unreadable entry can only be removed
            // by its value. The remaining entries are still read.
            co_await bucket_->deleteValue(value);
        }
    }
    co_return sessions;
}

QCoro::Task<> SessionLocalDatasource::deleteKey(std::string uuid) {
    co_await bucket_->deleteKey(std::move(uuid));
}

}  // namespace melvora
