#include "melvora_core/extensions/json_reading.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

namespace melvora {

namespace {

// Builds the tree from the parser's events, refusing what the limits exclude as soon as it
// is seen. Members are appended without the object's own linear look-up; repeated keys are
// found through an index that only large objects get.
class TreeBuilder {
public:
    explicit TreeBuilder(Json& root) : root_(root) {}

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(Json::number_integer_t v) { return value(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return value(v); }
    bool string(Json::string_t& v) { return value(std::move(v)); }
    bool binary(Json::binary_t& v) {
        return value(Json::binary(Json::binary_t::container_type(std::move(v))));
    }

    bool start_object(std::size_t) {
        Json* object = open(Json::object());
        open_.push_back({object, nullptr});
        return true;
    }

    bool key(Json::string_t& name) {
        Open& top = open_.back();
        auto& members = top.container->get_ref<Json::object_t&>();
        if (!top.index && members.size() >= indexFrom) {
            top.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            for (std::size_t i = 0; i < members.size(); ++i) {
                top.index->emplace(members.begin()[i].first, i);
            }
        }
        if (top.index) {
            if (auto it = top.index->find(name); it != top.index->end()) {
                slot_ = &members.begin()[it->second].second;
                *slot_ = nullptr;
                return true;
            }
        } else {
            for (auto& member : members) {
                if (member.first == name) {
                    slot_ = &member.second;
                    *slot_ = nullptr;
                    return true;
                }
            }
        }
        if (members.size() >= maxJsonObjectMembers) {
            throw JsonReadError("An object has more than " + std::to_string(maxJsonObjectMembers) +
                                " members");
        }
        if (top.index) {
            top.index->emplace(name, members.size());
        }
        // The base vector's own append: the map's emplace would search the members again.
        members.Container::emplace_back(std::move(name), nullptr);
        slot_ = &members.back().second;
        return true;
    }

    bool end_object() { return close(); }

    bool start_array(std::size_t) {
        Json* array = open(Json::array());
        open_.push_back({array, nullptr});
        return true;
    }

    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        if (const auto* syntax = dynamic_cast<const Json::parse_error*>(&error)) {
            throw *syntax;
        }
        // A number beyond the range of a double, the one other error of the parser.
        throw JsonReadError(std::string("The text does not fit a JSON value: ") + error.what());
    }

private:
    // Where the next value goes: the root, the slot of the last key, or the end of an array.
    Json* place(Json&& v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json* container = open_.back().container;
        if (container->is_array()) {
            auto& items = container->get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }

    bool value(Json&& v) {
        place(std::move(v));
        return true;
    }

    Json* open(Json&& container) {
        if (open_.size() >= maxJsonDepth) {
            throw JsonReadError("The text nests deeper than " + std::to_string(maxJsonDepth) +
                                " levels");
        }
        return place(std::move(container));
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    struct Open {
        Json* container;
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    };

    // Below this many members a linear search for a repeated key is cheaper than an index.
    static constexpr std::size_t indexFrom = 32;

    Json& root_;
    std::vector<Open> open_;
    Json* slot_ = nullptr;
};

}  // namespace

Json parseJson(std::string_view text) {
    Json root;
    TreeBuilder builder(root);
    Json::sax_parse(text.begin(), text.end(), &builder);
    return root;
}

Json parseAnswerJson(std::string_view text) {
    if (text.size() > maxJsonAnswerBytes) {
        throw JsonReadError("The answer is larger than " + std::to_string(maxJsonAnswerBytes) +
                            " bytes");
    }
    return parseJson(text);
}

namespace {

constexpr std::size_t excerptChars = 200;
constexpr std::size_t excerptDepth = 8;

void appendExcerpt(const Json& value, std::string& out, std::size_t depth) {
    if (!value.is_structured()) {
        if (value.is_string() && value.get_ref<const std::string&>().size() > excerptChars) {
            out += dumpJson(Json(value.get_ref<const std::string&>().substr(0, excerptChars)));
        } else {
            out += dumpJson(value);
        }
        return;
    }
    const bool object = value.is_object();
    out += object ? '{' : '[';
    if (depth >= excerptDepth && !value.empty()) {
        out += "...";
    } else {
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (out.size() > excerptChars) {
                out += "...";
                break;
            }
            if (object) {
                out += dumpJson(Json(it.key()));
                out += ':';
            }
            appendExcerpt(*it, out, depth + 1);
        }
    }
    out += object ? '}' : ']';
}

}  // namespace

std::string jsonExcerpt(const Json& value) {
    std::string text;
    appendExcerpt(value, text, 0);
    if (text.size() > excerptChars) {
        text.resize(excerptChars);
        text += "...";
    }
    return text;
}

Json jsonObjectOf(const std::vector<std::pair<std::string, std::string>>& members) {
    Json json = Json::object();
    auto& object = json.get_ref<Json::object_t&>();
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(members.size());
    for (const auto& [key, text] : members) {
        if (auto it = index.find(key); it != index.end()) {
            object.begin()[it->second].second = text;
        } else {
            index.emplace(key, object.size());
            object.Container::emplace_back(key, text);
        }
    }
    return json;
}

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
        // -2^63 itself is refused too: below the integers, a double only reaches it by
        // rounding, so it may stand for a number below the range (-9223372036854775809).
        if (!std::isfinite(d) || d <= -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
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
