#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace melvora {

// A file opened for reading and writing through the operating system's own calls, without a
// user-space buffer: once writeAt() returns, the bytes are in the OS and survive the death of
// the process. Every failure throws std::system_error naming the path.
class BoxFile {
public:
    BoxFile() noexcept = default;
    ~BoxFile();
    BoxFile(BoxFile&& other) noexcept;
    BoxFile& operator=(BoxFile&& other) noexcept;
    BoxFile(const BoxFile&) = delete;
    BoxFile& operator=(const BoxFile&) = delete;

    // Opens the file, creating it (readable by its owner only, where the system has such
    // permissions) when it is missing.
    static BoxFile openOrCreate(const std::filesystem::path& path);

    bool isOpen() const noexcept;
    const std::filesystem::path& path() const noexcept { return path_; }

    std::uint64_t size() const;
    std::string readAll() const;
    // Reads exactly `length` bytes; a file shorter than that is a failure.
    std::string readAt(std::uint64_t offset, std::size_t length) const;
    // Writes all of `data` at `offset`, or throws (part of it may have been written).
    void writeAt(std::uint64_t offset, std::string_view data);
    void truncate(std::uint64_t size);
    // Asks the OS to put the file's content on the disk.
    void sync();
    void close() noexcept;

    // Takes an exclusive lock on the file without waiting. The lock belongs to this open
    // file, so a second BoxFile of the same path, in this process or another, is refused
    // until this one is closed. Returns false when someone else holds it.
    bool tryLockExclusive();

private:
#ifdef _WIN32
    using Handle = void*;
#else
    using Handle = int;
#endif
    Handle handle_{};
    bool open_ = false;
    std::filesystem::path path_;
};

// Renames `from` over `to` in one step, replacing it. Throws std::system_error, in which
// case nothing was renamed.
void renameFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes a rename into the folder of `path` durable (a no-op where the rename itself is).
// Throws std::system_error.
void flushFolderOf(const std::filesystem::path& path);
// renameFile, then flushFolderOf. A failure of the second step leaves the rename done.
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// For tests: the operation a BoxFile function is about to make, so that it can be made to
// fail as the system would.
enum class BoxFileOperation { open, write, truncate, sync, rename, flushFolder };
// Called before each operation with the file's path (for a rename, its target; for a
// folder flush, the renamed file); what it throws, the operation throws. Empty: none.
using BoxFileFault =
    std::function<void(BoxFileOperation operation, const std::filesystem::path& path)>;
void setBoxFileFault(BoxFileFault fault);

}  // namespace melvora
