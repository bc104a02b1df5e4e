#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

namespace melvora {

// The operating system's standard per-user folders. The player never stores anything in
// them; they are only searched for files left by earlier installations.
struct PlatformDirectories {
    std::filesystem::path temporaryDirectory;
    std::filesystem::path supportDirectory;
    std::filesystem::path documentsDirectory;
    // The desktop has no library folder of its own: the support folder again.
    std::filesystem::path libraryDirectory;
    // The downloads folder, or the documents folder where the platform reports none.
    std::filesystem::path systemDownloadsDirectory;
};

// The folder layout: the player's own sub-folders below the base folder named by the entry
// point, plus the platform folders. An immutable value; copying is cheap enough for the
// few holders it has. Nothing here touches the disk.
class AvailableDirectories {
public:
    AvailableDirectories(std::filesystem::path baseFolder, PlatformDirectories platform);

    const std::filesystem::path& baseFolder() const noexcept { return baseFolder_; }
    const std::filesystem::path& temporaryDirectory() const noexcept {
        return platform_.temporaryDirectory;
    }
    const std::filesystem::path& supportDirectory() const noexcept {
        return platform_.supportDirectory;
    }
    const std::filesystem::path& documentsDirectory() const noexcept {
        return platform_.documentsDirectory;
    }
    const std::filesystem::path& libraryDirectory() const noexcept {
        return platform_.libraryDirectory;
    }
    const std::filesystem::path& systemDownloadsDirectory() const noexcept {
        return platform_.systemDownloadsDirectory;
    }

    // <base>/downloads, <base>/update, <base>/secure_storage with native separators.
    std::filesystem::path downloadsDirectory() const;
    std::filesystem::path updatesDirectory() const;
    std::filesystem::path secureStoragePath() const;

    // Temporary, support, documents and system downloads folders, in that order, each
    // ending with the native separator so a file name can be appended directly.
    std::vector<std::filesystem::path> getPathsList() const;

    // The downloads folder, a separator and `relativePath` (UTF-8, "/"-separated, such as
    // "songs/abc.mp3"), every "/" turned into the native separator. Pure text work: ".."
    // and absolute parts are not resolved.
    std::filesystem::path downloadFilePath(std::string_view relativePath) const;

    // "\ndownloads: ...\nupdates: ...\nsecureStorage: ..." (UTF-8), logged at start.
    std::string toString() const;

private:
    enum class AppFolder { downloads, update, secureStorage };

    // The base path immediately followed by the folder's relative path ("/downloads",
    // ...); no separator is added.
    static std::filesystem::path path(AppFolder folder, const std::filesystem::path& base);
    // The same path with every "/" replaced by the native separator.
    static std::filesystem::path translatePath(const std::filesystem::path& text);

    std::filesystem::path baseFolder_;
    PlatformDirectories platform_;
};

// Builds the layout on the desktop from Qt's standard locations.
class DesktopAvailableDirectories {
public:
    // Asks for the temporary, application-data, documents and downloads folders and the
    // application-data folder once more; downloads falls back to documents when Qt reports
    // none. Needs the Qt application (organisation and application name) to be set up.
    // Does not throw for missing folders: an unknown location is an empty path.
    static QCoro::Task<AvailableDirectories> instance(std::filesystem::path baseFolder);
};

}  // namespace melvora
