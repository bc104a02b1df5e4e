#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace melvora {

using Json = nlohmann::ordered_json;

// A JSON text that does not fit the record it should hold.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Readers for the records of the server and the store: an absent member counts as null,
// a number read as an integer is truncated toward zero, anything else that does not fit
// throws JsonReadError naming the member.
namespace json_read {

const Json& object(const Json& json, std::string_view what = "record");
// Null (or absent) is nullopt; a non-null value of the wrong type throws.
std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key);
std::optional<double> optionalReal(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<bool> optionalBoolean(const Json& object, std::string_view key);
// Null or absent throws.
std::int64_t integer(const Json& object, std::string_view key);
double real(const Json& object, std::string_view key);
std::string string(const Json& object, std::string_view key);
bool boolean(const Json& object, std::string_view key);
const Json& array(const Json& object, std::string_view key);
const Json& member(const Json& object, std::string_view key);  // any non-null value
std::vector<std::string> stringArray(const Json& object, std::string_view key);
// An object of strings to strings, in member order.
std::vector<std::pair<std::string, std::string>> stringMap(const Json& object,
                                                           std::string_view key);

// Integer from a JSON number, truncated toward zero; throws for other kinds.
std::int64_t toInteger(const Json& value, std::string_view what);

}  // namespace json_read

// Text of a JSON value for storing or sending: compact, invalid UTF-8 replaced.
std::string dumpJson(const Json& json);

}  // namespace melvora
