#include "features/authentication/data/datasources/authentication_remote_datasource.hpp"

#include <QByteArray>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"

namespace melvora {

namespace {

// The route with one query parameter. The value is percent-encoded so that no character of
// it can end the parameter early: that keeps the request intact and lets the masking catch
// the whole value.
std::string routeWith(const char* route, const char* name, const std::string& value) {
    const QByteArray encoded = QByteArray::fromStdString(value).toPercentEncoding();
    return std::string(route) + "?" + name + "=" + encoded.toStdString();
}

// The reader's error without any piece of the text it read: the JSON parser quotes the
// last characters it saw, which may belong to a token.
std::exception_ptr withoutInput(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const nlohmann::json::parse_error& error) {
        std::string text = error.what();
        if (const auto cut = text.find("; last read"); cut != std::string::npos) {
            text.erase(cut);
        }
        return std::make_exception_ptr(std::runtime_error(text));
    } catch (...) {
        return failure;
    }
}

}  // namespace

AuthenticationRemoteDatasource::AuthenticationRemoteDatasource(std::shared_ptr<HttpHelper> http)
    : http_(std::move(http)) {}

QCoro::Task<ValidatePinDto> AuthenticationRemoteDatasource::getToken(std::string pin) {
    const std::string route = routeWith(tokenRoute, "code", pin);
    const std::string body = co_await http_->post(route, "{}");
    try {
        ValidatePinDto dto = ValidatePinDto::fromJsonText(body);
        if (dto.token.empty()) {
            throw std::runtime_error("The token of the answer is empty");
        }
        co_return dto;
    } catch (...) {
        throw ParsingException("It was not possible to parse the getToken response in the route: " +
                                   maskQuerySecrets(route),
                               withoutInput(std::current_exception()), StackTrace::current(),
                               std::string(secretMask));
    }
}

QCoro::Task<ValidatePinDto> AuthenticationRemoteDatasource::refreshToken(std::string key) {
    const std::string route = routeWith(tokenRoute, "key", key);
    const std::string body = co_await http_->post(route, "{}", true);
    try {
        co_return ValidatePinDto::fromJsonText(body);
    } catch (...) {
        throw ParsingException(
            "It was not possible to parse the refreshToken response in the route: " +
                maskQuerySecrets(route),
            withoutInput(std::current_exception()), StackTrace::current(), std::string(secretMask));
    }
}

void AuthenticationRemoteDatasource::updateHttpToken(std::string token) {
    http_->setToken(std::move(token));
}

QCoro::Task<PlayerDataDto> AuthenticationRemoteDatasource::getPlayerData() {
    const std::string body = co_await http_->get(playerDataRoute);
    try {
        co_return PlayerDataDto::fromJsonText(body);
    } catch (...) {
        throw ParsingException("It was not possible to GET the player data response",
                               std::current_exception(), StackTrace::current(), body);
    }
}

}  // namespace melvora
