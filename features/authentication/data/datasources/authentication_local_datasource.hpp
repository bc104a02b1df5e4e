#pragma once

#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "features/authentication/data/dtos/player_data_dto.hpp"

namespace melvora {

class SecureStorage;

// The token and the zone's data in the "common" bucket, under "token" (the token text as
// it is) and "playerData" (the JSON text of PlayerDataDto).
class AuthenticationLocalDataSource {
public:
    static constexpr const char* tokenKey = "token";
    static constexpr const char* playerDataKey = "playerData";

    explicit AuthenticationLocalDataSource(std::shared_ptr<SecureStorage> common);

    // Throws the bucket's LocalRequestException(notReady).
    QCoro::Task<> saveToken(std::string token);
    // Throws the bucket's quiet LocalRequestException(notFound) when there is none.
    QCoro::Task<std::string> getToken();
    // A missing token is no error; store failures pass unchanged.
    QCoro::Task<> deleteToken();

    // Throws the bucket's quiet LocalRequestException(notFound) when there is none. A value
    // that no longer reads is deleted, then ParsingException is thrown.
    QCoro::Task<PlayerDataDto> getPlayerData();
    // Throws LocalRequestException(notReady) when the value cannot be stored.
    QCoro::Task<> postPlayerData(PlayerDataDto data);

private:
    std::shared_ptr<SecureStorage> common_;
};

}  // namespace melvora
