/*
 * Keeps the token and the player data as two separate entries of one secure store, so deleting one
 * leaves the other. The token passes through as it is, while player data is converted to and from
 * JSON text here.
 */
#include "features/authentication/data/datasources/authentication_local_datasource.hpp"

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"

namespace melvora {

AuthenticationLocalDataSource::AuthenticationLocalDataSource(std::shared_ptr<SecureStorage> common)
    : common_(std::move(common)) {}

QCoro::Task<> AuthenticationLocalDataSource::saveToken(std::string token) {
    co_await common_->set(tokenKey, std::move(token));
}

QCoro::Task<std::string> AuthenticationLocalDataSource::getToken() {
    co_return co_await common_->get(tokenKey);
}

QCoro::Task<> AuthenticationLocalDataSource::deleteToken() {
    co_await common_->deleteKey(tokenKey);
}

QCoro::Task<PlayerDataDto> AuthenticationLocalDataSource::getPlayerData() {
    std::string text = co_await common_->get(playerDataKey);
    std::exception_ptr failure;
    try {
        co_return PlayerDataDto::fromJsonText(text);
    } catch (...) {
        // A coroutine cannot co_await inside a catch handler, so the error is kept here and the
        // deletion runs after the block.
        failure = std::current_exception();
    }
    // Drop it so that the next fetch from the API replaces it cleanly.
    co_await common_->deleteKey(playerDataKey);
    // Reached only once the deletion succeeds; if deleteKey throws, that failure goes out instead.
    throw ParsingException(
        "It was not possible to parse the last stored PlayerData. The stored value was deleted.",
        failure, StackTrace::current(), std::move(text));
}

QCoro::Task<> AuthenticationLocalDataSource::postPlayerData(PlayerDataDto data) {
    bool stored = true;
    try {
        co_await common_->set(playerDataKey, data.toJsonText());
    } catch (...) {
        // Catches a failed JSON conversion as well as a failed write, so callers see one kind of
        // error.
        stored = false;
    }
    if (!stored) {
        throw LocalRequestException(LocalRequestExceptionIssue::notReady,
                                    "It was not possible to store the PlayerData locally");
    }
}

}  // namespace melvora
