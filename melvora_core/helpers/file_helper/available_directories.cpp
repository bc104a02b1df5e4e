/*
 * Works out where the player's own folders lie and gathers the platform's standard ones.
 * DesktopAvailableDirectories asks Qt for the platform folders and wraps them with the base folder
 * in one value. From then on each getter derives its result afresh: path() appends a "/"-separated
 * suffix to the base, and translatePath() then converts the separators. The text is built first
 * and converted last, so base, suffix and relative part all end up in native form.
 */
#include "melvora_core/helpers/file_helper/available_directories.hpp"

#include <QStandardPaths>
#include <algorithm>

#include "platform/paths.hpp"

namespace melvora {

namespace fs = std::filesystem;

AvailableDirectories::AvailableDirectories(fs::path baseFolder, PlatformDirectories platform)
    : baseFolder_(std::move(baseFolder)), platform_(std::move(platform)) {}

// Appends with += because the suffixes start with "/": operator/= would treat them as rooted and
// drop the base. Base "/data/m" gives "/data/m/downloads".
fs::path AvailableDirectories::path(AppFolder folder, const fs::path& base) {
    fs::path result = base;
    switch (folder) {
        case AppFolder::downloads:
            result += "/downloads";
            break;
        case AppFolder::update:
            result += "/update";
            break;
        case AppFolder::secureStorage:
            result += "/secure_storage";
            break;
    }
    return result;
}

fs::path AvailableDirectories::translatePath(const fs::path& text) {
    fs::path::string_type native = text.native();
    // Works on the native string, whose characters are wide on Windows, hence the value_type cast.
    // Where the native separator is already "/", nothing changes.
    std::replace(native.begin(), native.end(), fs::path::value_type('/'),
                 fs::path::preferred_separator);
    return fs::path(std::move(native));
}

fs::path AvailableDirectories::downloadsDirectory() const {
    return translatePath(path(AppFolder::downloads, baseFolder_));
}

fs::path AvailableDirectories::updatesDirectory() const {
    return translatePath(path(AppFolder::update, baseFolder_));
}

fs::path AvailableDirectories::secureStoragePath() const {
    return translatePath(path(AppFolder::secureStorage, baseFolder_));
}

// The library folder is left out; instance() fills it from the same location as the support
// folder.
std::vector<fs::path> AvailableDirectories::getPathsList() const {
    std::vector<fs::path> list;
    for (const fs::path* folder :
         {&platform_.temporaryDirectory, &platform_.supportDirectory, &platform_.documentsDirectory,
          &platform_.systemDownloadsDirectory}) {
        fs::path withSeparator = *folder;
        withSeparator += fs::path::preferred_separator;
        list.push_back(std::move(withSeparator));
    }
    return list;
}

fs::path AvailableDirectories::downloadFilePath(std::string_view relativePath) const {
    fs::path joined = path(AppFolder::downloads, baseFolder_);
    // Plain text appending again, so a `relativePath` with a leading "/" cannot replace the
    // downloads folder as operator/= would let it.
    joined += "/";
    joined += pathFromUtf8(relativePath);
    return translatePath(joined);
}

std::string AvailableDirectories::toString() const {
    return "\ndownloads: " + pathToUtf8(downloadsDirectory()) +
           "\nupdates: " + pathToUtf8(updatesDirectory()) +
           "\nsecureStorage: " + pathToUtf8(secureStoragePath());
}

QCoro::Task<AvailableDirectories> DesktopAvailableDirectories::instance(fs::path baseFolder) {
    const auto location = [](QStandardPaths::StandardLocation which) {
        return pathFromQString(QStandardPaths::writableLocation(which));
    };
    PlatformDirectories platform;
    platform.temporaryDirectory = location(QStandardPaths::TempLocation);
    platform.supportDirectory = location(QStandardPaths::AppDataLocation);
    platform.documentsDirectory = location(QStandardPaths::DocumentsLocation);
    fs::path downloads = location(QStandardPaths::DownloadLocation);
    // Needs documentsDirectory to be set already, since that is the fallback.
    platform.systemDownloadsDirectory =
        downloads.empty() ? platform.documentsDirectory : std::move(downloads);
    platform.libraryDirectory = location(QStandardPaths::AppDataLocation);
    co_return AvailableDirectories(std::move(baseFolder), std::move(platform));
}

}  // namespace melvora
