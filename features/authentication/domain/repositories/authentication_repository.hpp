#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/authentication/domain/entities/player_data.hpp"

namespace melvora {

// The zone's token and data: API, "common" bucket and files of earlier installations.
class AuthenticationRepository {
public:
    virtual ~AuthenticationRepository() = default;

    // Exchanges the PIN for a token and stores it (the HTTP helper's token is left alone).
    // Throws the request's RemoteRequestException (422 for a wrong PIN), ParsingException
    // or the bucket's LocalRequestException.
    virtual QCoro::Task<> validatePin(std::string pin) = 0;
    // Loads the stored token (or a legacy token file) into the HTTP helper and refreshes
    // it. Throws AuthenticationException notFound (no token anywhere) or notRefreshed (the
    // server refused the token, which is then deleted); other refresh failures are ignored.
    virtual QCoro::Task<> initializeToken() = 0;
    // Renews the stored token and returns the new one (possibly empty, then not stored).
    virtual QCoro::Task<std::string> refreshToken() = 0;
    virtual QCoro::Task<> deleteToken() = 0;

    // The zone's data from the API (and stored), or the stored copy when the API fails.
    // Throws what reading the stored copy throws.
    virtual QCoro::Task<PlayerData> fetchPlayerData() = 0;
    // Fetches the zone's data from the API and stores it.
    virtual QCoro::Task<> refreshPlayerData() = 0;
    // The stored copy only.
    virtual QCoro::Task<PlayerData> getOldPlayerData() = 0;
    // Deletes the paths recursively; never throws.
    virtual QCoro::Task<> deleteOldData(std::vector<std::filesystem::path> paths) = 0;
};

}  // namespace melvora
