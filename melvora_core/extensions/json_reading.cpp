/*
 * Reads typed members out of parsed JSON and turns misfits into a JsonReadError that names the
 * member. The lookup goes through find, which treats absent and null alike; the optional readers
 * check the type on top of it, and the required scalar readers wrap those and throw when nothing
 * came back. The readers of arrays and maps build on member instead, so they have no optional
 * form.
 */
#include "melvora_core/extensions/json_reading.hpp"

#include <cmath>
#include <limits>

namespace melvora {

namespace json_read {

namespace {

// The pointer leads into the given object and lasts only as long as that object is alive and
// unchanged. On a value that is not an object the library's find gives end(), so such a value
// reads as having no members.
const Json* find(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

[[noreturn]] void wrongType(std::string_view key, const char* expected) {
    throw JsonReadError("Member \"" + std::string(key) + "\" is not " + expected);
}

[[noreturn]] void missing(std::string_view key) {
    throw JsonReadError("Member \"" + std::string(key) + "\" is missing or null");
}

}  // namespace

const Json& object(const Json& json, std::string_view what) {
    if (!json.is_object()) {
        throw JsonReadError(std::string(what) + " is not a JSON object");
    }
    return json;
}

std::int64_t toInteger(const Json& value, std::string_view what) {
    // Unsigned first: is_number_integer() holds for unsigned values too, and reading one
    // above the signed range as signed wraps it (18446744073709551615 would read as -1).
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw JsonReadError("Member \"" + std::string(what) + "\" is out of range");
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // The limits are -2^63 and 2^63, both exact as doubles. The lower one fits a signed 64-bit
        // integer and is allowed; the upper one is one too large, hence >=. NaN and infinities are
        // refused as well, since casting them, or a value out of range, is undefined behaviour.
        if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
            throw JsonReadError("Member \"" + std::string(what) + "\" is out of range");
        }
        return static_cast<std::int64_t>(d);
    }
    wrongType(what, "a number");
}

std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    return toInteger(*value, key);
}

std::optional<double> optionalReal(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    // Integers count as numbers too, so a member written as 3 reads as 3.0.
    if (!value->is_number()) {
        wrongType(key, "a number");
    }
    return value->get<double>();
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "a string");
    }
    return value->get<std::string>();
}

std::optional<bool> optionalBoolean(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        wrongType(key, "a boolean");
    }
    return value->get<bool>();
}

// A wrong type has already thrown inside the optional reader, so an empty result here can only
// mean absent or null. The other required scalar readers work the same way.
std::int64_t integer(const Json& object, std::string_view key) {
    if (auto v = optionalInteger(object, key)) {
        return *v;
    }
    missing(key);
}

double real(const Json& object, std::string_view key) {
    if (auto v = optionalReal(object, key)) {
        return *v;
    }
    missing(key);
}

std::string string(const Json& object, std::string_view key) {
    if (auto v = optionalString(object, key)) {
        return std::move(*v);
    }
    missing(key);
}

bool boolean(const Json& object, std::string_view key) {
    if (auto v = optionalBoolean(object, key)) {
        return *v;
    }
    missing(key);
}

// Returns a reference into the object, not a copy, so the parsed document must outlive its use;
// array passes on the same reference.
const Json& member(const Json& object, std::string_view key) {
    if (const Json* value = find(object, key)) {
        return *value;
    }
    missing(key);
}

const Json& array(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    if (!value.is_array()) {
        wrongType(key, "an array");
    }
    return value;
}

// An empty array gives an empty list, but one item that is not a string, null included, fails the
// whole read.
std::vector<std::string> stringArray(const Json& object, std::string_view key) {
    std::vector<std::string> texts;
    for (const Json& item : array(object, key)) {
        if (!item.is_string()) {
            wrongType(key, "an array of strings");
        }
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

std::vector<std::pair<std::string, std::string>> stringMap(const Json& object,
                                                           std::string_view key) {
    const Json& value = member(object, key);
    if (!value.is_object()) {
        wrongType(key, "an object");
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto it = value.begin(); it != value.end(); ++it) {
        // Null values are refused here, not skipped as absent members are elsewhere.
        if (!it->is_string()) {
            wrongType(key, "an object of strings");
        }
        entries.emplace_back(it.key(), it->get<std::string>());
    }
    return entries;
}

}  // namespace json_read

std::string dumpJson(const Json& json) {
    // Indent -1 keeps the text on one line, and false leaves non-ASCII characters unescaped. The
    // replace handler matters because the default one throws on invalid UTF-8.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace melvora
