/*
 * Turns an asset's relative name into the path of an existing file by probing candidate roots in
 * turn, where the first regular file wins and a total miss throws.
 */
#include "platform/packaged_assets.hpp"

#include <QCoreApplication>
#include <system_error>

#include "platform/paths.hpp"
#include "platform/platform_exception.hpp"

#ifndef MELVORA_SOURCE_DIR
#define MELVORA_SOURCE_DIR ""
#endif

namespace melvora {

namespace {

// An absolute `relative` would replace `root` entirely, so callers pass names without a leading
// slash.
std::filesystem::path under(const std::filesystem::path& root, std::string_view relative) {
    return (root / pathFromUtf8(relative)).make_preferred();
}

bool isFile(const std::filesystem::path& path) {
    // With the error code, a failed query counts as no file and the search moves on instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::filesystem::path packagedAssetPath(std::string_view relative,
                                        const std::filesystem::path& applicationDir) {
    const auto beside = under(applicationDir, relative);
    if (isFile(beside)) {
        return beside;
    }
    // The ".." stays in the returned path: /usr/bin gives
    // /usr/bin/../share/melvora-player/assets/....
    const auto installed = under(applicationDir / ".." / "share" / "melvora-player", relative);
    if (isFile(installed)) {
        return installed;
    }
    const std::string_view sourceDir = MELVORA_SOURCE_DIR;
    // An empty root would make the lookup relative to the working directory.
    if (!sourceDir.empty()) {
        const auto inSource = under(pathFromUtf8(sourceDir), relative);
        if (isFile(inSource)) {
            return inSource;
        }
    }
    // The details name only the first candidate.
    throw PlatformException("asset", "Packaged asset not found: " + std::string(relative),
                            pathToUtf8(beside));
}

std::filesystem::path packagedAssetPath(std::string_view relative) {
    return packagedAssetPath(relative, pathFromQString(QCoreApplication::applicationDirPath()));
}

}  // namespace melvora
