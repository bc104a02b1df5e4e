#pragma once

#include <cstddef>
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

// Limits of every JSON text the program reads. No record of the server or of the store nests
// deeper than a few levels or has more than a few dozen members (a translation map has one
// member per locale, a few hundred at most), and no answer of a zone comes near a megabyte;
// the limits sit far above that and refuse hostile texts before they can exhaust the stack,
// the memory or the event loop's time.
inline constexpr std::size_t maxJsonDepth = 512;
inline constexpr std::size_t maxJsonObjectMembers = 10000;
// For texts that arrive whole in one answer of the API (stored forms that combine many
// answers, such as the programme, are not bound by it).
inline constexpr std::size_t maxJsonAnswerBytes = 16 * 1024 * 1024;

// Parses a JSON text in time linear in its length. A syntax error throws nlohmann's
// parse error; nesting deeper than maxJsonDepth, an object with more than
// maxJsonObjectMembers members and a number outside the range of a double throw
// JsonReadError. A member repeated in an object keeps its first place and its last value.
Json parseJson(std::string_view text);
// parseJson for the text of an API answer: a text longer than maxJsonAnswerBytes throws
// JsonReadError before it is parsed.
Json parseAnswerJson(std::string_view text);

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

// An object of the given members in their order, in time linear in their number (a repeated
// key keeps its first place and its last value).
Json jsonObjectOf(const std::vector<std::pair<std::string, std::string>>& members);

// A short text of a value for an error message: compact JSON, cut after a few hundred
// characters and a few levels of nesting ("..." marks what was left out).
std::string jsonExcerpt(const Json& value);

// Text of a JSON value for storing or sending: compact, invalid UTF-8 replaced.
std::string dumpJson(const Json& json);

}  // namespace melvora
