/*
 * Joins the API, the local bucket and the files of earlier installations into one source for the
 * zone's token and data. At start, initializeToken finds a token, hands it to the remote source
 * and tries to renew it; refreshToken reads the bucket again for this, so the bucket is the state
 * both share. Zone data takes the same route: it is stored first, and what callers get is read
 * back from the bucket.
 */
#include "features/authentication/data/repositories/authentication_repository_impl.hpp"

#include <algorithm>
#include <stdexcept>

#include "features/authentication/data/datasources/authentication_filesystem_datasource.hpp"
#include "features/authentication/data/datasources/authentication_local_datasource.hpp"
#include "features/authentication/data/datasources/authentication_remote_datasource.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/paths.hpp"

namespace melvora {

namespace fs = std::filesystem;

// Each entry ends in a slash because legacyTokenCandidates appends the file name as plain text.
std::vector<fs::path> AuthenticationRepositoryImpl::androidLegacyFolders() {
    return {
        "/storage/emulated/0/Android/data/com.melvora.player/files/",
        "/data/user/0/com.melvora.player/files/",
        "/storage/emulated/0/Android/data/com.melvora.business/files/",
        "/data/user/0/com.melvora.business/files/",
    };
}

AuthenticationRepositoryImpl::AuthenticationRepositoryImpl(
    std::shared_ptr<AuthenticationRemoteDatasource> remote,
    std::shared_ptr<AuthenticationLocalDataSource> local,
    std::shared_ptr<AuthenticationFilesystemDatasource> filesystem,
    AvailableDirectories directories)
    : remote_(std::move(remote)),
      local_(std::move(local)),
      filesystem_(std::move(filesystem)),
      directories_(std::move(directories)) {}

// Only stores the token; initializeToken later reads it from the bucket and gives it to the remote
// source.
QCoro::Task<> AuthenticationRepositoryImpl::validatePin(std::string pin) {
    const ValidatePinDto answer = co_await remote_->getToken(std::move(pin));
    co_await local_->saveToken(answer.token);
}

QCoro::Task<> AuthenticationRepositoryImpl::initializeToken() {
    std::string token;
    // C++ does not allow co_await inside a catch handler, so the handlers only set a flag and the
    // waiting is done after them.
    bool searchFiles = false;
    try {
        token = co_await local_->getToken();
    } catch (const LocalRequestException& error) {
        // Only a missing token starts the file search. Any other storage error leaves the token
        // empty, which ends in the notFound exception below.
        searchFiles = error.issue() == LocalRequestExceptionIssue::notFound;
    } catch (...) {
        logger("Unknown error retrieving the token from the local storage", LogLevel::info,
               std::current_exception());
    }
    if (searchFiles) {
        token = co_await findLegacyToken();
    }
    if (token.empty()) {
        logger(noTokenMessage, LogLevel::warning);
        throw AuthenticationException(AuthenticationExceptionIssue::notFound, noTokenMessage);
    }

    // Set before the refresh, so that this token stays in use when the refresh fails.
    remote_->updateHttpToken(token);
    bool refused = false;
    try {
        co_await refreshToken();
    } catch (const RemoteRequestException& error) {
        // Status 422 alone counts as a refusal. Every other failure keeps the stored token,
        // including the invalid_argument that refreshToken throws for a token without a subject.
        refused = error.statusCode() == 422;
    } catch (...) {
        // Offline, server trouble, a 401: start with the token we have.
    }
    if (refused) {
        std::exception_ptr deletion;
        try {
            co_await local_->deleteToken();
        } catch (...) {
            // The logout that follows deletes it again.
            deletion = std::current_exception();
        }
        // `deletion` is null when the token was deleted without trouble.
        logger(notRefreshedMessage, LogLevel::warning, deletion);
        throw AuthenticationException(AuthenticationExceptionIssue::notRefreshed,
                                      notRefreshedMessage);
    }
}

// The subject of the stored token is the key for the new one, so without a stored token there is
// nothing to renew and the exception from the bucket passes to the caller.
QCoro::Task<std::string> AuthenticationRepositoryImpl::refreshToken() {
    const std::string stored = co_await local_->getToken();
    const std::string key = jwtSubject(stored);
    if (key.empty()) {
        throw std::invalid_argument("The stored token has no subject");
    }
    const ValidatePinDto answer = co_await remote_->refreshToken(key);
    remote_->updateHttpToken(answer.token);
    // An empty answer must not overwrite the stored token, which the next start still needs.
    if (!answer.token.empty()) {
        co_await local_->saveToken(answer.token);
    }
    co_return answer.token;
}

QCoro::Task<> AuthenticationRepositoryImpl::deleteToken() {
    co_await local_->deleteToken();
}

QCoro::Task<PlayerData> AuthenticationRepositoryImpl::fetchPlayerData() {
    std::exception_ptr failure;
    try {
        co_await refreshPlayerData();
        // Awaited inside the try so that a failure to read the copy is caught here too; the copy
        // is then read a second time, and that exception reaches the caller.
        co_return co_await tryFetchPlayerData();
    } catch (...) {
        failure = std::current_exception();
    }
    logger("Error fetching PlayerData", LogLevel::info, failure);
    co_return co_await tryFetchPlayerData();
}

QCoro::Task<> AuthenticationRepositoryImpl::refreshPlayerData() {
    PlayerDataDto data = co_await remote_->getPlayerData();
    co_await local_->postPlayerData(std::move(data));
}

QCoro::Task<PlayerData> AuthenticationRepositoryImpl::getOldPlayerData() {
    co_return co_await tryFetchPlayerData();
}

QCoro::Task<> AuthenticationRepositoryImpl::deleteOldData(std::vector<fs::path> paths) {
    co_await filesystem_->deleteRecursively(std::move(paths));
}

std::vector<fs::path> AuthenticationRepositoryImpl::legacyTokenCandidates() const {
    const fs::path fileName(AuthenticationFilesystemDatasource::legacyTokenFileName);
    std::vector<fs::path> candidates;
    for (const auto& folder : androidLegacyFolders()) {
        // += joins without adding a separator: "files/" and "auth.token" give "files/auth.token",
        // but "files" would give "filesauth.token". The working folder above the next loop has no
        // such ending, hence the / operator there.
        candidates.push_back(fs::path(folder) += fileName);
    }
    candidates.push_back(fs::current_path() / fileName);
    for (const auto& folder : directories_.getPathsList()) {
        candidates.push_back(fs::path(folder) += fileName);
    }
    candidates.push_back(joinNative(directories_.supportDirectory(), "/Melvora/Melvora Player/") +=
                         fileName);
    return candidates;
}

QCoro::Task<std::string> AuthenticationRepositoryImpl::findLegacyToken() {
    std::vector<fs::path> candidates;
    try {
        candidates = legacyTokenCandidates();
    } catch (...) {
        // The list is built as a whole, so an unreadable working folder ends the search for the
        // other folders as well. The caller sees "", the same as when no file was found.
        co_return std::string();
    }
    std::string token = co_await filesystem_->getToken(std::move(candidates));
    if (!token.empty()) {
        try {
            co_await local_->saveToken(token);
        } catch (...) {
            // It is still good for this run; the next refresh stores a new one.
        }
    }
    co_return token;
}

QCoro::Task<PlayerData> AuthenticationRepositoryImpl::tryFetchPlayerData() {
    // Read outside the try, so errors of the bucket pass unchanged and only a failed mapping
    // becomes a ParsingException, which carries the stored JSON.
    const PlayerDataDto stored = co_await local_->getPlayerData();
    try {
        co_return stored.toModel();
    } catch (...) {
        throw ParsingException("It was not possible to map the local PlayerData model",
                               std::current_exception(), StackTrace::current(),
                               stored.toJsonText());
    }
}

}  // namespace melvora
