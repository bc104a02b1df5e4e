#include "features/authentication/data/dtos/validate_pin_dto.hpp"

#include "melvora_core/extensions/json_reading.hpp"

namespace melvora {

ValidatePinDto ValidatePinDto::fromJson(const Json& json) {
    const Json& object = json_read::object(json, "token answer");
    return {json_read::string(object, "token")};
}

ValidatePinDto ValidatePinDto::fromJsonText(const std::string& text) {
    return fromJson(parseAnswerJson(text));
}

Json ValidatePinDto::toJson() const {
    return Json{{"token", token}};
}

}  // namespace melvora
