#pragma once

#include <QString>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace melvora {

// The longest full path, in native characters, that the system's ordinary file calls take:
// MAX_PATH less its terminator on Windows, where libmpv and the C runtime open files without
// the long-path prefix; PATH_MAX less its terminator elsewhere.
#ifdef _WIN32
inline constexpr std::size_t longestNativePath = 259;
#else
inline constexpr std::size_t longestNativePath = 4095;
#endif

// Paths cross into texts (logs, messages) as UTF-8 and into Qt as QString.
std::string pathToUtf8(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(std::string_view text);
QString pathToQString(const std::filesystem::path& path);

// `base` followed by `tail` as text (no separator added), every "/" of the result turned
// into the native separator: "C:\\Melvora" + "/downloads" is C:\\Melvora\\downloads.
std::filesystem::path joinNative(const std::filesystem::path& base, std::string_view tail);
std::filesystem::path pathFromQString(const QString& text);

}  // namespace melvora
