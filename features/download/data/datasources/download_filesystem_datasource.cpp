/*
 * Keeps downloaded files under the downloads folder, each named after the SHA-1 digest of its
 * content, so that a file can be checked against its own name. A relative path has to pass the
 * name and place checks before anything is opened for it. Storing writes and hashes piece by piece
 * and moves the file into place only at commit; reading back hashes the stored file again before
 * its path is handed out. Failures on these two ways are logged and thrown as one exception type,
 * with the underlying error attached.
 */
#include "features/download/data/datasources/download_filesystem_datasource.hpp"

#include <QSaveFile>
#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include <openssl/evp.h>

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/file_helper/file_helper.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/paths.hpp"
#include "platform/stack_trace.hpp"

namespace melvora {

namespace fs = std::filesystem;

namespace {

// Compared with std::string_view::size, so it counts bytes: a letter that takes two bytes in UTF-8
// counts twice.
constexpr std::size_t maxNameBytes = 255;
// One mebibyte. A stored file is hashed in pieces of this size, so memory use does not grow with
// the file.
constexpr std::size_t readBlockSize = 1 << 20;

// For failures that have no exception of their own: the text is wrapped in one, so that the log
// and the thrown exception carry a cause just as with failWith.
[[noreturn]] void failWithText(const std::string& message, const std::string& errorText) {
    auto error = std::make_exception_ptr(std::runtime_error(errorText));
    logger(message, LogLevel::warning, error);
    throw FileHelperException(message, StackTrace::current(1), std::move(error));
}

// Meant for catch blocks, which pass std::current_exception(). The log call comes first because
// the pointer is moved into the thrown exception afterwards.
[[noreturn]] void failWith(const std::string& message, std::exception_ptr error) {
    logger(message, LogLevel::warning, error);
    throw FileHelperException(message, StackTrace::current(1), std::move(error));
}

// Shared by commit and getPath, so a bad download and a damaged stored file report the same
// message.
[[noreturn]] void failMismatch(const std::string& relativePath, const std::string& expected,
                               const std::string& actual) {
    failWithText("SHA1 hash mismatch for file " + relativePath,
                 "Expected hash: " + expected + ", actual hash: " + actual);
}

// A regular file itself, not a link to one.
bool isPlainFile(const fs::path& path) noexcept {
    // The error_code overload does not throw, which noexcept needs. A missing file or a failed
    // query gives a type other than regular, so the answer is false.
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// Whether `path` lies below `root`, judged on the text alone (nothing is resolved).
bool liesBelow(const fs::path& path, const fs::path& root) {
    // With root /d/files, the path /d/files/a/b gives a/b and is accepted, while /d/files/../x
    // becomes /d/x, gives ../x and is refused. The root itself gives "." and an empty result means
    // the two have no common base.
    const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty() || relative == ".") {
        return false;
    }
    // Compares whole path parts, so a name such as "..a" is not taken for a step upwards.
    return std::none_of(relative.begin(), relative.end(),
                        [](const fs::path& part) { return part == ".."; });
}

std::string hexOf(const unsigned char* digest, unsigned int size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(std::size_t(size) * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: the byte 0xa9 becomes "a9". The digits are lowercase, and the
        // comparison with the file name is exact, so a name in uppercase digits does not match.
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0f];
    }
    return text;
}

// Incremental SHA-1 over OpenSSL.
class Sha1 {
public:
    Sha1() : context_(EVP_MD_CTX_new()) {
        if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha1(), nullptr) != 1) {
            // The destructor does not run when a constructor throws, so the context is released
            // here. EVP_MD_CTX_free accepts null, which covers the failed allocation.
            EVP_MD_CTX_free(context_);
            throw std::runtime_error("SHA-1 is not available");
        }
    }
    ~Sha1() { EVP_MD_CTX_free(context_); }
    // A copy would hold the same raw context and free it a second time.
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void update(const void* data, std::size_t size) {
        if (EVP_DigestUpdate(context_, data, size) != 1) {
            throw std::runtime_error("SHA-1 update failed");
        }
    }
    // Ends the computation: the context takes no more data afterwards, so call it once and after
    // the last update.
    std::string hex() {
        // Large enough for the longest digest OpenSSL offers. The size filled in below is 20 for
        // SHA-1, which makes a text of 40 characters.
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(context_, digest.data(), &size) != 1) {
            throw std::runtime_error("SHA-1 final failed");
        }
        return hexOf(digest.data(), size);
    }

private:
    EVP_MD_CTX* context_;
};

std::string storeFailureMessage(const fs::path& path) {
    return "FileHelper: It was not possible to store the bytes in the path: " + pathToUtf8(path);
}

// Windows reserves these names in either case and with an extension too, so only the part before
// the first dot is judged: "nul.mp3" is tested as "NUL", and "com1 .txt" loses its blank and is
// tested as "COM1".
bool isDeviceName(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char from UTF-8 text may have.
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$") {
        return true;
    }
    // Exactly three letters and one digit: "COM1" is a device name, "COM10" and "COMA" are not.
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

// Defined here so that the header needs nothing from OpenSSL.
struct IncomingFile::Digest {
    Sha1 sha1;
};

IncomingFile::IncomingFile(fs::path target, std::string relativePath)
    : target_(std::move(target)), relativePath_(std::move(relativePath)) {
    try {
        digest_ = std::make_unique<Digest>();
        fs::create_directories(target_.parent_path());
        file_ = std::make_unique<QSaveFile>(pathToQString(target_));
        // Never write straight into the place, whatever the folder allows.
        file_->setDirectWriteFallback(false);
        if (!file_->open(QIODevice::WriteOnly)) {
            throw std::runtime_error("Cannot create the file: " +
                                     file_->errorString().toStdString());
        }
    } catch (...) {
        // The parameter has been moved from by now, so the message uses the member.
        failWith(storeFailureMessage(target_), std::current_exception());
    }
}

// Defaulted here, where Digest and QSaveFile are complete types, as unique_ptr needs that to
// delete them. A QSaveFile destroyed without a commit discards its temporary file.
IncomingFile::~IncomingFile() = default;

void IncomingFile::write(QByteArrayView bytes) {
    try {
        // commit resets file_ however it ends, so a later write stops here.
        if (!file_ || !file_->isOpen()) {
            throw std::logic_error("The file is already closed");
        }
        digest_->sha1.update(bytes.data(), std::size_t(bytes.size()));
        // A short write is a failure too: the digest already covers the whole piece, and the file
        // would no longer agree with it.
        if (file_->write(bytes.data(), bytes.size()) != bytes.size()) {
            throw std::runtime_error("Cannot write the file: " +
                                     file_->errorString().toStdString());
        }
    } catch (...) {
        failWith(storeFailureMessage(target_), std::current_exception());
    }
}

void IncomingFile::commit() {
    if (!file_ || !file_->isOpen()) {
        failWithText(storeFailureMessage(target_), "The file is already closed");
    }
    // The expected digest is the name up to its first dot: "ab/12ef.mp3" expects "12ef".
    const std::string expected =
        DownloadFilesystemDatasource::getFileNameWithoutExtension(relativePath_);
    const std::string actual = digest_->sha1.hex();
    if (actual != expected) {
        file_->cancelWriting();
        file_.reset();
        // Set before the throw, since a mismatch and a store failure reach the caller as the same
        // exception type and only this flag tells them apart.
        mismatched_ = true;
        failMismatch(relativePath_, expected, actual);
    }
    const bool committed = file_->commit();
    // Read before the reset below destroys the object that holds the text.
    const std::string reason = file_->errorString().toStdString();
    file_.reset();
    if (!committed) {
        failWithText(storeFailureMessage(target_), "Cannot complete the file: " + reason);
    }
}

DownloadFilesystemDatasource::DownloadFilesystemDatasource(std::shared_ptr<FileHelper> fileHelper)
    : fileHelper_(std::move(fileHelper)) {}

std::optional<fs::path> DownloadFilesystemDatasource::acceptedPlace(const std::string& relativePath,
                                                                    std::string& reason) const {
    // "<folder>/<name>", both plain names.
    const auto slash = relativePath.find('/');
    // Splits at the first slash. In "a/b/c" the second part is "b/c", which is refused for the
    // slash it still holds.
    std::optional<std::string> refused =
        slash == std::string::npos
            ? std::optional<std::string>("the path names no folder")
            : unsafeNameReason(std::string_view(relativePath).substr(0, slash));
    if (!refused) {
        refused = unsafeNameReason(std::string_view(relativePath).substr(slash + 1));
    }
    if (refused) {
        reason = *refused;
        return std::nullopt;
    }
    fs::path place = fileHelper_->fetchDownloadedFilePath(relativePath);
    // Judges the joined path as well, so the result stays below the root whatever place the helper
    // builds from the two names.
    if (!liesBelow(place, fileHelper_->directories().downloadsDirectory())) {
        reason = "the path leaves the downloads folder";
        return std::nullopt;
    }
    // Counted in the path's native units: wide characters on Windows, bytes on POSIX systems.
    if (place.native().size() > longestNativePath) {
        reason = "the full path is longer than the system's " + std::to_string(longestNativePath) +
                 " characters";
        return std::nullopt;
    }
    return place;
}

fs::path DownloadFilesystemDatasource::placeOf(const std::string& relativePath) const {
    std::string reason;
    if (auto place = acceptedPlace(relativePath, reason)) {
        return *place;
    }
    failWithText("The file cannot be kept in the downloads folder: " + relativePath,
                 "Refused file name: " + reason);
}

// Goes through acceptedPlace and not placeOf, so a refused path is simply false and leaves no
// warning in the log.
bool DownloadFilesystemDatasource::fileExists(std::string relativePath) const noexcept {
    try {
        std::string reason;
        const auto place = acceptedPlace(relativePath, reason);
        return place && isPlainFile(*place);
    } catch (...) {
        return false;
    }
}

QCoro::Task<std::string> DownloadFilesystemDatasource::getPath(std::string relativePath) const {
    const fs::path place = placeOf(relativePath);
    if (!isPlainFile(place)) {
        failWithText("File not found: " + relativePath, "File does not exist");
    }
    const std::string expected = getFileNameWithoutExtension(relativePath);
    std::string actual;
    try {
        actual = calculateFileSha1(place);
    } catch (...) {
        failWith("It was not possible to read the file: " + relativePath, std::current_exception());
    }
    // Stands outside the try block, or the mismatch would be caught and reported as a read
    // failure. The file stays where it is; removing it is up to the caller.
    if (actual != expected) {
        failMismatch(relativePath, expected, actual);
    }
    co_return pathToUtf8(place);
}

QCoro::Task<> DownloadFilesystemDatasource::post(QByteArray bytes, std::string relativePath) const {
    const auto incoming = receive(relativePath);
    incoming->write(bytes);
    incoming->commit();
    co_return;
}

std::shared_ptr<IncomingFile> DownloadFilesystemDatasource::receive(
    std::string relativePath) const {
    // Must come before the next line, which moves relativePath away.
    fs::path place = placeOf(relativePath);
    return std::make_shared<IncomingFile>(std::move(place), std::move(relativePath));
}

QCoro::Task<> DownloadFilesystemDatasource::deletePath(std::string relativePath) const {
    fs::path place;
    try {
        place = placeOf(relativePath);
    } catch (...) {
        co_return;  // nothing of ours can be there
    }
    std::error_code error;
    // symlink_status does not follow links, so a link to a folder does not count as a folder here.
    if (fs::is_directory(fs::symlink_status(place, error))) {
        co_return;
    }
    // A copy in the coroutine's own frame keeps the helper alive if this object goes while the
    // deletion is awaited.
    const auto fileHelper = fileHelper_;
    std::vector<fs::path> paths;
    paths.push_back(std::move(place));
    co_await fileHelper->deletePaths(std::move(paths));
}

QCoro::Task<> DownloadFilesystemDatasource::cleanFolders(std::vector<std::string> urls) const {
    const auto fileHelper = fileHelper_;
    const fs::path root = fileHelper->directories().downloadsDirectory();
    const std::vector<fs::path> files = co_await fileHelper->listDownloadedFiles();

    // A name equal to a URL's last segment is the usual case; only other names need the
    // substring search over every URL.
    std::unordered_set<std::string_view> lastSegments;
    // The views point into urls, which must therefore stay unchanged until the function ends.
    lastSegments.reserve(urls.size());
    for (const std::string& url : urls) {
        // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole text is taken.
        lastSegments.insert(std::string_view(url).substr(url.rfind('/') + 1));
    }
    // With an empty URL list nothing counts as named, and every regular file listed below the root
    // ends up here.
    std::vector<fs::path> unused;
    for (const fs::path& file : files) {
        if (!isPlainFile(file) || !liesBelow(file, root)) {
            continue;
        }
        const std::string name = pathToUtf8(file.filename());
        if (lastSegments.contains(name)) {
            continue;
        }
        // Leans towards keeping: "a.mp3" is found in a URL ending in "a.mp3?x=1", but also in one
        // ending in "ba.mp3".
        const bool named = std::any_of(urls.begin(), urls.end(), [&name](const std::string& url) {
            return url.find(name) != std::string::npos;
        });
        if (!named) {
            unused.push_back(file);
        }
    }
    if (!unused.empty()) {
        co_await fileHelper->deletePaths(std::move(unused));
    }
}

std::string DownloadFilesystemDatasource::calculateSha1(QByteArrayView bytes) {
    Sha1 sha1;
    sha1.update(bytes.data(), std::size_t(bytes.size()));
    return sha1.hex();
}

std::string DownloadFilesystemDatasource::calculateFileSha1(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot open the file " + pathToUtf8(path));
    }
    Sha1 sha1;
    std::vector<char> block(readBlockSize);
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        // The last read usually comes up short and sets the fail state, yet its bytes count. A
        // file of 2.5 blocks gives two full reads and a half one.
        const std::streamsize got = in.gcount();
        if (got > 0) {
            sha1.update(block.data(), std::size_t(got));
        }
    }
    // The loop also ends on a read error, which would otherwise yield the digest of only part of
    // the file.
    if (!in.eof()) {
        throw std::runtime_error("Cannot read the file " + pathToUtf8(path));
    }
    return sha1.hex();
}

// "ab/12ef.tar.gz" gives "12ef", a path without a slash is taken whole, and ".mp3" gives an empty
// text.
std::string DownloadFilesystemDatasource::getFileNameWithoutExtension(std::string_view path) {
    const std::string_view name = path.substr(path.rfind('/') + 1);
    return std::string(name.substr(0, name.find('.')));
}

// Returns the first reason found. The test for an empty name has to stay ahead of the calls to
// back(), which need at least one character.
std::optional<std::string> DownloadFilesystemDatasource::unsafeNameReason(std::string_view name) {
    if (name.empty()) {
        return "the name is empty";
    }
    if (name == "." || name == "..") {
        return "the name refers to a folder";
    }
    if (name.size() > maxNameBytes) {
        return "the name is longer than " + std::to_string(maxNameBytes) + " bytes";
    }
    for (const char c : name) {
        // As a signed char, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f ||
            std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
            return "the name holds a character that file names cannot hold";
        }
    }
    // Windows drops trailing dots and blanks, so two different names could mean the same file.
    if (name.back() == '.' || name.back() == ' ') {
        return "the name ends with a dot or a blank";
    }
    if (isDeviceName(name)) {
        return "the name is a device name";
    }
    return std::nullopt;
}

}  // namespace melvora
