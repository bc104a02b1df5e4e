#include "features/authentication/domain/cubits/authentication_cubit.hpp"

#include <algorithm>
#include <cwctype>
#include <system_error>

#include "features/authentication/domain/repositories/authentication_repository.hpp"
#include "features/common/routes/routes.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/failures/failures.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/paths.hpp"

namespace melvora {

namespace fs = std::filesystem;

namespace {

// Where the maker's earlier Android players kept their files; never present on a desktop.
constexpr const char* androidPlayerFilesFolder = "/data/user/0/com.melvora.player/files";
constexpr const char* androidPlayerMusicFolder =
    "/storage/emulated/0/Android/data/com.melvora.player/files/music";
constexpr const char* androidBusinessMusicFolder =
    "/storage/emulated/0/Android/data/com.melvora.business/files/music";

// `path` made absolute, "." and ".." resolved, and links resolved as far as it exists.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(path, error);
    if (error) {
        result = fs::absolute(path, error).lexically_normal();
    }
    return result.lexically_normal();
}

bool sameName(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    // Windows names are compared without regard to letter case.
    const auto& x = a.native();
    const auto& y = b.native();
    return x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(),
                      [](wchar_t l, wchar_t r) { return std::towlower(l) == std::towlower(r); });
#else
    return a == b;
#endif
}

// Whether one of the two resolved paths lies inside the other (or they are the same).
bool nested(const fs::path& a, const fs::path& b) {
    auto x = a.begin();
    auto y = b.begin();
    for (; x != a.end() && y != b.end(); ++x, ++y) {
        if (x->empty() || y->empty()) {
            // A trailing separator: the path ends here.
            return true;
        }
        if (!sameName(*x, *y)) {
            return false;
        }
    }
    return true;
}

}  // namespace

AuthenticationCubit::AuthenticationCubit(std::shared_ptr<AuthenticationRepository> repository,
                                         AvailableDirectories directories)
    : Cubit(std::nullopt),
      repository_(std::move(repository)),
      directories_(std::move(directories)) {}

bool AuthenticationCubit::canSkip() const noexcept {
    return state().has_value() && PlayerDataUtils::canSkip(*state());
}

bool AuthenticationCubit::canPause() const noexcept {
    return state().has_value() && PlayerDataUtils::canPause(*state());
}

QCoro::Task<> AuthenticationCubit::validatePin(std::string pin) {
    logger("Validating pin: " + std::string(secretMask));
    bool offline = false;
    try {
        co_await repository_->validatePin(std::move(pin));
    } catch (const RemoteRequestException& error) {
        if (error.issue() != RemoteRequestIssue::noConnection &&
            error.issue() != RemoteRequestIssue::timeout) {
            throw;
        }
        offline = true;
    }
    if (offline) {
        throw NoInternetConnectionFailure();
    }
    navigateTo(Routes::splash);
}

QCoro::Task<> AuthenticationCubit::initialize() {
    oldPlayerData_.reset();
    try {
        oldPlayerData_ = co_await repository_->getOldPlayerData();
    } catch (...) {
        logger("There was no old player data. Maybe fresh installation.");
    }

    co_await repository_->initializeToken();

    std::exception_ptr failure;
    try {
        PlayerData data = co_await repository_->fetchPlayerData();
        emit(std::move(data));
        co_return;
    } catch (const AuthenticationException& error) {
        if (error.issue() == AuthenticationExceptionIssue::notFound) {
            throw;
        }
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    logger(fetchFailureMessage, LogLevel::warning, failure);
    throw AuthenticationException(AuthenticationExceptionIssue::other, fetchFailureMessage);
}

QCoro::Task<> AuthenticationCubit::logout() {
    emit(std::nullopt);
    co_await repository_->deleteToken();
    navigateTo(Routes::pin);
}

QCoro::Task<> AuthenticationCubit::deleteOldData() {
    co_await repository_->deleteOldData(oldDataPaths());
}

std::vector<fs::path> AuthenticationCubit::getBasePathsToDelete(const fs::path& base) {
    static constexpr const char* names[] = {
        "/adverts",   "/cache",         "/music",         "/netcache",
        "/player.db", "/player.db-shm", "/player.db-wal", "/auth.token",
    };
    std::vector<fs::path> paths;
    paths.reserve(std::size(names));
    for (const char* name : names) {
        paths.push_back(joinNative(base, name));
    }
    return paths;
}

std::vector<fs::path> AuthenticationCubit::oldDataPaths() const {
    std::vector<fs::path> candidates;
    // A folder the platform could not name is an empty path: appending to it would point
    // at the root of the drive, so nothing is derived from it.
    if (directories_.supportDirectory().is_absolute()) {
        candidates = getBasePathsToDelete(directories_.supportDirectory());
    }
    if (directories_.libraryDirectory().is_absolute()) {
        candidates.push_back(
            joinNative(directories_.libraryDirectory(), "/Melvora/Melvora Player/qmlcache"));
    }
    for (auto& path : getBasePathsToDelete(androidPlayerFilesFolder)) {
        candidates.push_back(std::move(path));
    }
    candidates.push_back(joinNative(androidPlayerMusicFolder, ""));
    candidates.push_back(joinNative(androidBusinessMusicFolder, ""));

    // Only absolute paths: on Windows the Android ones have no drive and would be taken
    // from the root of the current drive. And nothing inside the player's own base folder
    // (on Linux the support folder is that same folder) or holding it.
    const fs::path base = resolved(directories_.baseFolder());
    std::vector<fs::path> paths;
    for (auto& candidate : candidates) {
        if (candidate.is_absolute() && !nested(resolved(candidate), base)) {
            paths.push_back(std::move(candidate));
        }
    }
    return paths;
}

}  // namespace melvora
