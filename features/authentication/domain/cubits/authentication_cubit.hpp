#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/authentication/domain/entities/player_data.hpp"
#include "melvora_core/helpers/file_helper/available_directories.hpp"
#include "platform/cubit.hpp"

namespace melvora {

class AuthenticationRepository;

// Whether the zone is authenticated: its data while it is, none otherwise. Runs on the event
// loop and must outlive its running operations (it is a process-long singleton); its
// operations are not guarded against overlapping calls.
class AuthenticationCubit final : public Cubit<std::optional<PlayerData>> {
public:
    static constexpr const char* fetchFailureMessage = "It was not possible to fetch player data.";

    AuthenticationCubit(std::shared_ptr<AuthenticationRepository> repository,
                        AvailableDirectories directories);

    bool isAuthenticated() const noexcept { return state().has_value(); }
    // False while not authenticated.
    bool canSkip() const noexcept;
    bool canPause() const noexcept;
    // The zone data that was stored when initialize last started; none before the first
    // initialize or when there was none. The PIN page shows it as the last zone.
    const std::optional<PlayerData>& oldPlayerData() const noexcept { return oldPlayerData_; }

    // Exchanges the PIN for a token, stores it and goes to the splash route, which starts
    // with it. Throws NoInternetConnectionFailure when the request found no connection or
    // timed out; other failures pass unchanged (422 RemoteRequestException: wrong PIN).
    QCoro::Task<> validatePin(std::string pin);
    // Loads and renews the token and publishes the zone's data. Throws the repository's
    // AuthenticationException (notFound, notRefreshed) unchanged, and
    // AuthenticationException(other, fetchFailureMessage) when no zone data is available.
    QCoro::Task<> initialize();
    // Publishes "not authenticated", deletes the stored token and goes to the PIN route.
    QCoro::Task<> logout();
    // Deletes what the maker's earlier players left behind; never throws.
    QCoro::Task<> deleteOldData();

    // base + "/adverts", "/cache", "/music", "/netcache", "/player.db", "/player.db-shm",
    // "/player.db-wal", "/auth.token", with native separators.
    static std::vector<std::filesystem::path> getBasePathsToDelete(
        const std::filesystem::path& base);
    // Everything deleteOldData deletes, in order: the earlier players' files in the support
    // folder, the earlier desktop player's QML cache, and three Android folders that never
    // exist on a desktop. Nothing is derived from a platform folder that is not absolute
    // (an unknown one is empty); a path that is not absolute on this system (the Android
    // ones on Windows) is left out, and so is every path inside the base folder or holding
    // it.
    std::vector<std::filesystem::path> oldDataPaths() const;

private:
    std::shared_ptr<AuthenticationRepository> repository_;
    AvailableDirectories directories_;
    std::optional<PlayerData> oldPlayerData_;
};

}  // namespace melvora
