/*
 * Converts paths by way of UTF-8 and not the narrow native encoding, which on Windows depends on
 * the code page; the QString conversions go through the std::string ones.
 */
#include "platform/paths.hpp"

#include <algorithm>

namespace melvora {

std::string pathToUtf8(const std::filesystem::path& path) {
    // u8string() yields char8_t units, which std::string does not accept directly, hence the copy
    // by iterators.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

QString pathToQString(const std::filesystem::path& path) {
    return QString::fromStdString(pathToUtf8(path));
}

std::filesystem::path pathFromQString(const QString& text) {
    return pathFromUtf8(text.toStdString());
}

std::filesystem::path joinNative(const std::filesystem::path& base, std::string_view tail) {
    std::filesystem::path joined = base;
    // += appends plain text, whereas / would let a tail starting with "/" discard the base.
    joined += pathFromUtf8(tail);
    std::filesystem::path::string_type native = joined.native();
    std::replace(native.begin(), native.end(), std::filesystem::path::value_type('/'),
                 std::filesystem::path::preferred_separator);
    return std::filesystem::path(std::move(native));
}

}  // namespace melvora
