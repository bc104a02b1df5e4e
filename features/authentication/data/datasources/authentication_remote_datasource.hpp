#pragma once

#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "features/authentication/data/dtos/player_data_dto.hpp"
#include "features/authentication/data/dtos/validate_pin_dto.hpp"

namespace melvora {

class HttpHelper;

// The authentication and player-data routes of the API. The PIN, the refresh key and the
// tokens it handles reach log and error texts only masked.
class AuthenticationRemoteDatasource {
public:
    static constexpr const char* tokenRoute = "/auth/player";
    static constexpr const char* playerDataRoute = "/players/data";

    explicit AuthenticationRemoteDatasource(std::shared_ptr<HttpHelper> http);

    // Exchanges the PIN for a token (recovery hooks on). The helper's failures pass
    // unchanged; an answer that does not read, or holds an empty token, throws
    // ParsingException.
    QCoro::Task<ValidatePinDto> getToken(std::string pin);
    // Exchanges the refresh key (the token's subject) for a new token, with the current
    // token in the authorization header and no recovery hooks. An empty token is a valid
    // answer; one that does not read throws ParsingException.
    QCoro::Task<ValidatePinDto> refreshToken(std::string key);
    // The token every later request carries.
    void updateHttpToken(std::string token);
    // Throws the helper's failures, or ParsingException for an answer that does not read.
    QCoro::Task<PlayerDataDto> getPlayerData();

private:
    std::shared_ptr<HttpHelper> http_;
};

}  // namespace melvora
