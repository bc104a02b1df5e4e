#include "melvora_core/helpers/file_helper/file_helper.hpp"

#include <QCoreApplication>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <coroutine>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/event_loop.hpp"
#include "platform/paths.hpp"
#include "platform/stack_trace.hpp"

namespace melvora {

namespace fs = std::filesystem;

namespace {

// Resumes the awaiting coroutine on the next turn of the event loop. `alive` is owned by
// the awaiting frame: a resume queued for a frame destroyed in the meantime is dropped.
struct NextLoopTurn {
    std::weak_ptr<const int> alive;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            return false;  // no loop to come back from: go on at once
        }
        event_loop::post(app, [alive = alive, handle] {
            if (!alive.expired()) {
                handle.resume();
            }
        });
        return true;
    }
    void await_resume() const noexcept {}
};

// Deletes `path` (a folder with all its content) if something is there; false when nothing
// was. Does not follow a link: the link itself goes. Throws filesystem_error, including
// when the path cannot even be examined.
bool removeIfPresent(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return false;
    }
    if (error) {
        throw fs::filesystem_error("cannot examine", path, error);
    }
    if (fs::is_directory(status)) {
        fs::remove_all(path);
    } else {
        fs::remove(path);
    }
    return true;
}

QCoro::Task<> deleteInOrder(std::vector<fs::path> paths) {
    const auto frameAlive = std::make_shared<const int>(0);
    for (const fs::path& path : paths) {
        const std::string text = pathToUtf8(path);
        try {
            if (removeIfPresent(path)) {
                logger("Removed: " + text, LogLevel::trace);
            }
            continue;
        } catch (...) {
            logger("It was not possible to remove synchronously the file or directory: " + text +
                       ". Trying to remove it async.",
                   LogLevel::warning, std::current_exception());
        }
        // A file held open by someone else for a moment may be free on the next turn.
        NextLoopTurn nextTurn{frameAlive};
        co_await nextTurn;
        try {
            removeIfPresent(path);
        } catch (...) {
            logger(
                "It was not possible to remove sync nor async the file or directory: " + text + ".",
                LogLevel::error, std::current_exception());
        }
    }
}

[[noreturn]] void failWith(const std::string& message, std::exception_ptr error) {
    logger(message, LogLevel::warning, error);
    throw FileHelperException(message, StackTrace::current(1), std::move(error));
}

[[noreturn]] void failWithText(const std::string& message, const std::string& errorText) {
    failWith(message, std::make_exception_ptr(std::runtime_error(errorText)));
}

// A relative download path must stay below the downloads folder.
bool staysBelow(std::string_view relativePath) {
    const fs::path relative = pathFromUtf8(relativePath);
    if (relative.empty() || relative.has_root_path()) {
        return false;
    }
    return std::none_of(relative.begin(), relative.end(),
                        [](const fs::path& part) { return part == ".." || part.has_root_name(); });
}

bool isUtf8(const std::string& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    (void)decoded;
    return !decoder.hasError();
}

}  // namespace

FileHelper::FileHelper(AvailableDirectories directories) : directories_(std::move(directories)) {}

QCoro::Task<> FileHelper::deletePaths(std::vector<fs::path> paths) const {
    return deleteInOrder(std::move(paths));
}

QCoro::Task<> FileHelper::storeDownloadedFile(QByteArray bytes, std::string relativePath) const {
    const fs::path path = directories_.downloadFilePath(relativePath);
    if (!staysBelow(relativePath)) {
        failWithText(
            "FileHelper: It was not possible to store the bytes in the path: " + pathToUtf8(path),
            "Relative path leaves the downloads folder: " + relativePath);
    }
    storeBytes(bytes, path);
    co_return;
}

void FileHelper::storeBytes(const QByteArray& bytes, const fs::path& path) {
    const std::string message =
        "FileHelper: It was not possible to store the bytes in the path: " + pathToUtf8(path);
    try {
        fs::create_directories(path.parent_path());
        // Writes beside the target and renames over it on commit: an existing file is
        // replaced in one step and a failed write never leaves a partial file at the path.
        // An uncommitted temporary file is removed when `file` goes.
        QSaveFile file(pathToQString(path));
        if (!file.open(QIODevice::WriteOnly)) {
            throw std::runtime_error("Cannot create the file: " + file.errorString().toStdString());
        }
        if (file.write(bytes) != bytes.size()) {
            throw std::runtime_error("Cannot write the file: " + file.errorString().toStdString());
        }
        if (!file.commit()) {
            throw std::runtime_error("Cannot complete the file: " +
                                     file.errorString().toStdString());
        }
    } catch (...) {
        failWith(message, std::current_exception());
    }
}

QCoro::Task<std::vector<fs::path>> FileHelper::listDownloadedFiles() const {
    const fs::path root = directories_.downloadsDirectory();
    std::vector<fs::path> files;
    if (!fs::is_directory(root)) {
        co_return files;
    }
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        std::error_code error;
        if (entry.is_regular_file(error)) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    co_return files;
}

fs::path FileHelper::fetchDownloadedFilePath(std::string_view relativePath) const {
    return directories_.downloadFilePath(relativePath);
}

bool FileHelper::downloadFileExists(std::string_view relativePath) const noexcept {
    try {
        return fileExists(directories_.downloadFilePath(relativePath));
    } catch (...) {
        return false;
    }
}

std::string FileHelper::readTextFile(const fs::path& path) const {
    const std::string text = pathToUtf8(path);
    if (!fileExists(path)) {
        const std::string message =
            "File Manager: It was not possible reading file " + text + " does not exist";
        failWithText(message, message);
    }
    const std::string tooBig = "File Manager: File " + text + " is too big";
    std::error_code sizeError;
    const std::uintmax_t size = fs::file_size(path, sizeError);
    if (!sizeError && size > maxTextFileSize) {
        failWithText(tooBig, tooBig);
    }
    // Reads one byte past the limit so a file that grew since its size was taken is still
    // refused rather than cut.
    std::string content(maxTextFileSize + 1, '\0');
    std::ifstream in(path, std::ios::binary);
    if (in) {
        in.read(content.data(), std::streamsize(content.size()));
    }
    if (!in && !in.eof()) {
        failWithText("File Manager: It was not possible reading file " + text,
                     "Cannot read the file");
    }
    content.resize(std::size_t(in.gcount()));
    if (content.size() > maxTextFileSize) {
        failWithText(tooBig, tooBig);
    }
    if (!isUtf8(content)) {
        const std::string message = "File Manager: File " + text + " is not UTF-8 text";
        failWithText(message, message);
    }
    return content;
}

bool FileHelper::fileExists(const fs::path& path) const noexcept {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace melvora
