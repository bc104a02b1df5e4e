#pragma once

#include <QByteArray>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "melvora_core/helpers/file_helper/available_directories.hpp"

namespace melvora {

// The file operations the features need, with the program's logging and error reporting.
// Stateless apart from the folder layout; every call runs on the event loop. Paths are full
// paths unless named "relative" (UTF-8 text with "/" separators, below the downloads
// folder). Log and error texts carry paths as UTF-8.
class FileHelper {
public:
    // Largest file readTextFile accepts: 256 KiB.
    static constexpr std::uintmax_t maxTextFileSize = 256 * 1024;

    explicit FileHelper(AvailableDirectories directories);

    const AvailableDirectories& directories() const noexcept { return directories_; }

    // Deletes each path in list order, a folder with all its content. A missing path is
    // skipped silently; a path that cannot be deleted is tried once more on the next turn of
    // the event loop and then given up, logged only. Never throws. The task does not use
    // this object, so it may outlive it.
    QCoro::Task<> deletePaths(std::vector<std::filesystem::path> paths) const;

    // Stores `bytes` (as a network reply hands them over; shared, not copied) at the
    // download path of `relativePath`, replacing a file already there and creating missing
    // folders. The bytes go to a temporary file beside the target that replaces it only
    // once complete, so the target is either the old file, or absent, or the whole new one.
    // Throws FileHelperException (after logging a warning) when anything fails, and for a
    // relative path that is absolute or climbs out with "..".
    QCoro::Task<> storeDownloadedFile(QByteArray bytes, std::string relativePath) const;

    // Every file (no folders) anywhere below the downloads folder, sorted; empty when the
    // folder does not exist. Sub-folders that cannot be opened are skipped; other listing
    // failures throw std::filesystem::filesystem_error.
    QCoro::Task<std::vector<std::filesystem::path>> listDownloadedFiles() const;

    std::filesystem::path fetchDownloadedFilePath(std::string_view relativePath) const;

    // Whether a regular file is at the download path of `relativePath`.
    bool downloadFileExists(std::string_view relativePath) const noexcept;

    // The whole content of a file of at most maxTextFileSize bytes, which must be UTF-8.
    // Throws FileHelperException (after logging a warning) when the file is missing, too
    // big, unreadable or not UTF-8.
    std::string readTextFile(const std::filesystem::path& path) const;

    // Whether a regular file (or a link to one) is at `path`; false when it cannot be told.
    bool fileExists(const std::filesystem::path& path) const noexcept;

private:
    // Writes `bytes` to `path` as described for storeDownloadedFile.
    static void storeBytes(const QByteArray& bytes, const std::filesystem::path& path);

    AvailableDirectories directories_;
};

}  // namespace melvora
