#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

class QSaveFile;

namespace melvora {

class FileHelper;

// A download on its way into the downloads folder: written to a temporary file beside its
// place and hashed while it comes, and moved into place only when the digest matches the
// name. Until then nothing is at the place; an uncommitted file is removed when the object
// goes (a killed process leaves at most the temporary file, which the next clean-up
// removes).
class IncomingFile {
public:
    // Throws FileHelperException (logged) when the temporary file cannot be made.
    IncomingFile(std::filesystem::path target, std::string relativePath);
    ~IncomingFile();
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    // Throws FileHelperException (logged) when the bytes cannot be written.
    void write(QByteArrayView bytes);

    // Moves the file into place when its digest is the expected one. Throws
    // FileHelperException (logged): "SHA1 hash mismatch for file {relative}" for another
    // digest, a store failure when the move fails. Once only.
    void commit();

    // Whether commit refused the content for its digest.
    bool mismatched() const noexcept { return mismatched_; }

private:
    struct Digest;

    std::filesystem::path target_;
    std::string relativePath_;
    std::unique_ptr<QSaveFile> file_;
    std::unique_ptr<Digest> digest_;
    bool mismatched_ = false;
};

// The downloads folder through FileHelper. Relative paths are "<folder>/<name>" below it,
// both plain names (see unsafeNameReason), whose full path the system can open (see
// longestNativePath); any other relative path is refused (FileHelperException) before the
// disk is touched.
class DownloadFilesystemDatasource {
public:
    explicit DownloadFilesystemDatasource(std::shared_ptr<FileHelper> fileHelper);

    // Whether a regular file (not a link) is at the place; no content check. False for a
    // refused path.
    bool fileExists(std::string relativePath) const noexcept;

    // The full path of the file when its content matches its name. Throws
    // FileHelperException (logged): "File not found: {relative}" or "SHA1 hash mismatch for
    // file {relative}".
    QCoro::Task<std::string> getPath(std::string relativePath) const;

    // Checks `bytes` against the name, then stores them (replacing a file there). Throws
    // FileHelperException (logged) on a mismatch or a store failure.
    QCoro::Task<> post(QByteArray bytes, std::string relativePath) const;

    // Starts storing a file that arrives in pieces (see IncomingFile).
    std::shared_ptr<IncomingFile> receive(std::string relativePath) const;

    // Deletes the file at the place if one is there (a folder is left alone). Never throws.
    QCoro::Task<> deletePath(std::string relativePath) const;

    // Deletes every regular file below the downloads folder whose name no URL contains.
    // Links are neither followed nor deleted. Throws std::filesystem::filesystem_error
    // when the folder cannot be listed.
    QCoro::Task<> cleanFolders(std::vector<std::string> urls) const;

    // Lowercase hexadecimal SHA-1 digest.
    static std::string calculateSha1(QByteArrayView bytes);
    // Of the file at `path`, read in blocks. Throws std::runtime_error when it cannot be read.
    static std::string calculateFileSha1(const std::filesystem::path& path);
    // The text after the last "/" up to its first ".".
    static std::string getFileNameWithoutExtension(std::string_view path);

    // Why `name` cannot be a file name in the downloads folder, or nothing when it can: it
    // must be a single plain name on every system (no separators, drive or stream marks,
    // "." or "..", control characters, device names) of at most 255 bytes.
    static std::optional<std::string> unsafeNameReason(std::string_view name);

private:
    // The full path of an accepted relative path, or nothing with the reason.
    std::optional<std::filesystem::path> acceptedPlace(const std::string& relativePath,
                                                       std::string& reason) const;
    // The full path of an accepted relative path; throws FileHelperException (logged)
    // otherwise.
    std::filesystem::path placeOf(const std::string& relativePath) const;

    std::shared_ptr<FileHelper> fileHelper_;
};

}  // namespace melvora
