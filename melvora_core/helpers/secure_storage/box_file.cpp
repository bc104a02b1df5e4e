/*
 * Gives a file handle with positioned reads and writes, truncation, flushing and locking, once for
 * Windows and once for POSIX, plus renames that can be made durable. Each BoxFile owns its handle,
 * and open_ alone tells whether it must be closed. Failures of the system calls become
 * std::system_error with the code and the path. An installable fault hook runs ahead of opening,
 * writing, truncating, flushing and renaming, so each of these can be made to fail on purpose.
 */
#include "melvora_core/helpers/secure_storage/box_file.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/paths.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace melvora {

namespace {

// A local static exists from its first use on, whatever the order in which other globals are set
// up.
BoxFileFault& installedFault() {
    static BoxFileFault fault;
    return fault;
}

// Called before the system call, so a hook that throws ends the operation with the file untouched.
// An empty hook is skipped.
void checkFault(BoxFileOperation operation, const std::filesystem::path& path) {
    if (const BoxFileFault& fault = installedFault()) {
        fault(operation, path);
    }
}

[[noreturn]] void fail(int code, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(code, std::system_category(), what + " " + pathToUtf8(path));
}

#ifdef _WIN32
[[noreturn]] void failWithLastError(const std::string& what, const std::filesystem::path& path) {
    fail(static_cast<int>(GetLastError()), what, path);
}

// Splits the offset into two 32-bit halves: 4294967312 (4 GiB + 16) gives Offset 16 and OffsetHigh
// 1. The handle is not opened for asynchronous use, so the calls still finish before they return.
OVERLAPPED overlappedAt(std::uint64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

// ReadFile and WriteFile take at most 4 GiB at once.
constexpr std::size_t maxChunk = 1u << 30;
#else
[[noreturn]] void failWithErrno(const std::string& what, const std::filesystem::path& path) {
    fail(errno, what, path);
}
#endif

}  // namespace

BoxFile::~BoxFile() {
    close();
}

// The other object keeps its handle value, but with open_ false its destructor leaves the handle
// alone.
BoxFile::BoxFile(BoxFile&& other) noexcept
    : handle_(other.handle_),
      open_(std::exchange(other.open_, false)),
      path_(std::move(other.path_)) {}

BoxFile& BoxFile::operator=(BoxFile&& other) noexcept {
    if (this != &other) {
        // Gives up the file held so far, and with it any lock on that file. The test for
        // self-assignment keeps an object from closing its own handle.
        close();
        handle_ = other.handle_;
        open_ = std::exchange(other.open_, false);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool BoxFile::isOpen() const noexcept {
    return open_;
}

#ifdef _WIN32

BoxFile BoxFile::openOrCreate(const std::filesystem::path& path) {
    checkFault(BoxFileOperation::open, path);
    // Sharing delete lets the compaction rename over a file another handle still reads.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failWithLastError("Cannot open", path);
    }
    BoxFile file;
    file.handle_ = handle;
    file.open_ = true;
    file.path_ = path;
    return file;
}

std::uint64_t BoxFile::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) {
        failWithLastError("Cannot get the size of", path_);
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::string BoxFile::readAt(std::uint64_t offset, std::size_t length) const {
    std::string bytes(length, '\0');
    std::size_t done = 0;
    // A call may return less than was asked for, so this goes on until all bytes are there. A
    // length of 0 makes no call.
    while (done < length) {
        const auto chunk = static_cast<DWORD>(std::min(length - done, maxChunk));
        OVERLAPPED overlapped = overlappedAt(offset + done);
        DWORD read = 0;
        if (!ReadFile(handle_, bytes.data() + done, chunk, &read, &overlapped)) {
            failWithLastError("Cannot read", path_);
        }
        // Without this a file shorter than expected would keep the loop running forever.
        if (read == 0) {
            fail(ERROR_HANDLE_EOF, "Unexpected end of", path_);
        }
        done += read;
    }
    return bytes;
}

void BoxFile::writeAt(std::uint64_t offset, std::string_view data) {
    checkFault(BoxFileOperation::write, path_);
    std::size_t done = 0;
    while (done < data.size()) {
        const auto chunk = static_cast<DWORD>(std::min(data.size() - done, maxChunk));
        OVERLAPPED overlapped = overlappedAt(offset + done);
        DWORD written = 0;
        if (!WriteFile(handle_, data.data() + done, chunk, &written, &overlapped)) {
            failWithLastError("Cannot write", path_);
        }
        done += written;
    }
}

// Sets the size without using or moving a file position, as reads and writes here carry their own
// offset.
void BoxFile::truncate(std::uint64_t size) {
    checkFault(BoxFileOperation::truncate, path_);
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &info, sizeof info)) {
        failWithLastError("Cannot truncate", path_);
    }
}

void BoxFile::sync() {
    checkFault(BoxFileOperation::sync, path_);
    if (!FlushFileBuffers(handle_)) {
        failWithLastError("Cannot flush", path_);
    }
}

// May be called repeatedly: open_ makes the second call do nothing. The destructor and the move
// assignment rely on this.
void BoxFile::close() noexcept {
    if (open_) {
        CloseHandle(handle_);
        open_ = false;
    }
}

bool BoxFile::tryLockExclusive() {
    OVERLAPPED overlapped{};
    // The range covers the largest possible file, and a range past the end may be locked, so an
    // empty lock file will do. The lock lasts until the handle is closed.
    if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &overlapped)) {
        return true;
    }
    // Saved at once, before another call can replace it. Only a lock held elsewhere gives false;
    // other errors are thrown.
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
        return false;
    }
    fail(static_cast<int>(error), "Cannot lock", path_);
}

void renameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    checkFault(BoxFileOperation::rename, to);
    // Write-through: the rename is on the disk when this returns.
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failWithLastError("Cannot rename " + pathToUtf8(from) + " to", to);
    }
}

// Nothing to flush here, as renameFile already writes through; the hook still runs so that callers
// see the same steps on both platforms.
void flushFolderOf(const std::filesystem::path& path) {
    checkFault(BoxFileOperation::flushFolder, path);
}

#else

BoxFile BoxFile::openOrCreate(const std::filesystem::path& path) {
    checkFault(BoxFileOperation::open, path);
    int fd = -1;
    do {
        // Mode 0600 lets only the owner read and write a new file. O_CLOEXEC keeps the descriptor,
        // and a lock held through it, from passing to programs this process starts.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failWithErrno("Cannot open", path);
    }
    BoxFile file;
    file.handle_ = fd;
    file.open_ = true;
    file.path_ = path;
    return file;
}

std::uint64_t BoxFile::size() const {
    struct stat info {};
    if (::fstat(handle_, &info) != 0) {
        failWithErrno("Cannot get the size of", path_);
    }
    return static_cast<std::uint64_t>(info.st_size);
}

std::string BoxFile::readAt(std::uint64_t offset, std::size_t length) const {
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t read =
            ::pread(handle_, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (read < 0) {
            // A signal interrupted the call before it read anything: try the same position again.
            if (errno == EINTR) {
                continue;
            }
            failWithErrno("Cannot read", path_);
        }
        if (read == 0) {
            fail(EIO, "Unexpected end of", path_);
        }
        done += static_cast<std::size_t>(read);
    }
    return bytes;
}

// pwrite may take only part of the data, so the loop continues behind what was written. When a
// later part fails, the earlier parts stay in the file; the caller has to cut them.
void BoxFile::writeAt(std::uint64_t offset, std::string_view data) {
    checkFault(BoxFileOperation::write, path_);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::pwrite(handle_, data.data() + done, data.size() - done,
                                         static_cast<off_t>(offset + done));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWithErrno("Cannot write", path_);
        }
        done += static_cast<std::size_t>(written);
    }
}

// A size beyond the current end would extend the file with zero bytes.
void BoxFile::truncate(std::uint64_t size) {
    checkFault(BoxFileOperation::truncate, path_);
    int result = 0;
    do {
        result = ::ftruncate(handle_, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        failWithErrno("Cannot truncate", path_);
    }
}

void BoxFile::sync() {
    checkFault(BoxFileOperation::sync, path_);
    if (::fsync(handle_) != 0) {
        failWithErrno("Cannot flush", path_);
    }
}

void BoxFile::close() noexcept {
    if (open_) {
        ::close(handle_);
        open_ = false;
    }
}

bool BoxFile::tryLockExclusive() {
    // flock locks belong to the open file description, unlike fcntl locks, which belong to
    // the process and would let a second opener in this process through.
    while (::flock(handle_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        // Another open file description holds the lock, an expected outcome and not an error.
        if (errno == EWOULDBLOCK) {
            return false;
        }
        failWithErrno("Cannot lock", path_);
    }
    return true;
}

void renameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    checkFault(BoxFileOperation::rename, to);
    // Replaces an existing target in one step: the name refers to either the old file or the new
    // one. Both paths must be on the same file system.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        failWithErrno("Cannot rename " + pathToUtf8(from) + " to", to);
    }
}

void flushFolderOf(const std::filesystem::path& path) {
    checkFault(BoxFileOperation::flushFolder, path);
    // A new name is only durable once the folder itself is flushed.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        failWithErrno("Cannot open folder", folder);
    }
    const int result = ::fsync(fd);
    // Saved before the close below, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        fail(error, "Cannot flush folder", folder);
    }
}

#endif

// The size is taken first; should the file shrink before the read, readAt throws and does not
// return a short text.
std::string BoxFile::readAll() const {
    return readAt(0, static_cast<std::size_t>(size()));
}

// If the flush throws, the rename has already taken place; callers must not assume that `from`
// still exists.
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    renameFile(from, to);
    flushFolderOf(to);
}

// Replaces the hook for the whole process; an empty one switches it off. There is no locking, so
// it must not run while another thread uses files.
void setBoxFileFault(BoxFileFault fault) {
    installedFault() = std::move(fault);
}

}  // namespace melvora
