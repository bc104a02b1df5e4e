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
std::filesystem::path pathFromQString(const QString& text);

}  // namespace melvora
