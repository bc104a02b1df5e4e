#pragma once

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

namespace melvora {

// Paths cross into texts (logs, messages) as UTF-8 and into Qt as QString.
std::string pathToUtf8(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(std::string_view text);
QString pathToQString(const std::filesystem::path& path);

// `base` followed by `tail` as text (no separator added), every "/" of the result turned
// into the native separator: "C:\\Melvora" + "/downloads" is C:\\Melvora\\downloads.
std::filesystem::path joinNative(const std::filesystem::path& base, std::string_view tail);
std::filesystem::path pathFromQString(const QString& text);

}  // namespace melvora
