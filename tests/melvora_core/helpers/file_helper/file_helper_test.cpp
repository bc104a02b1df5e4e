/*
 * Exercises reading, deleting, listing and storing files in a real folder tree below a temporary
 * directory, checking both the effect on disk and the exact log entries. The fixture turns on the
 * file logger and builds the helper on a base folder that it does not create; tests lay out files
 * with write() and await the asynchronous operations through run(). Failures are caught as
 * FileHelperException, whose message must also appear as the one warning in the log. Entries
 * accumulate in a single log file, so tests that loop over failing cases delete it before each
 * case.
 */
#include <gtest/gtest.h>

#ifdef __linux__
#include <unistd.h>
#endif
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/file_helper/file_helper.hpp"
#include "platform/error_text.hpp"
#include "platform/paths.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

namespace fs = std::filesystem;

// Comparable as a value, so that a whole log can be checked in one assertion, including the order
// and the absence of further entries.
struct LogEntry {
    std::string level;
    std::string text;
    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// GoogleTest finds this overload through LogEntry's namespace and prints readable entries when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const LogEntry& e) {
    return out << "[" << e.level << "] " << e.text;
}

class FileHelperTest : public testing::EventLoopTest {
protected:
    // The base setup comes first, since tempDir() is used right after it. The platform folders are
    // left empty because the helper's own folders tested here all lie under base_.
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        base_ = tempDir() / "Melvora";
        helper_.emplace(AvailableDirectories(base_, PlatformDirectories{}));
    }

    FileHelper& helper() { return *helper_; }
    fs::path downloads() const { return base_ / "downloads"; }

    static void write(const fs::path& path, const std::string& content) {
        // Makes missing parents, so a test can name a deep file straight away. Binary mode keeps
        // the bytes exact, which the size limit and the zero byte in other tests depend on.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // "[LEVEL] [time stamp] text" lines without their time stamps.
    std::vector<LogEntry> entries() const {
        std::vector<LogEntry> result;
        for (const std::string& line : logLines()) {
            const auto levelEnd = line.find("] [");
            // For "[TRACE] [stamp] Removed: x", levelEnd is 6, this search starts at 9, the
            // stamp's first character, and the text begins two past stampEnd.
            const auto stampEnd = line.find("] ", levelEnd + 3);
            // A line of another shape fails the test but does not stop the parsing, so the
            // remaining entries still appear in the comparison. With levelEnd at npos the sum
            // above wraps round to 2, which does not matter because this check discards the line.
            if (line.empty() || line[0] != '[' || levelEnd == std::string::npos ||
                stampEnd == std::string::npos) {
                ADD_FAILURE() << "unexpected log line: " << line;
                continue;
            }
            result.push_back({line.substr(1, levelEnd - 1), line.substr(stampEnd + 2)});
        }
        return result;
    }

    // Runs `call`, which must throw FileHelperException, and returns the exception.
    template <class F>
    FileHelperException expectFailure(F call) {
        // An exception of another type is not caught here and ends the test with its own text. If
        // nothing is thrown, a failure is recorded and a substitute with an empty message is
        // returned.
        try {
            call();
        } catch (const FileHelperException& e) {
            return e;
        }
        ADD_FAILURE() << "no FileHelperException";
        return FileHelperException("", {}, nullptr);
    }

    fs::path base_;
    std::optional<FileHelper> helper_;
};

// --- readTextFile ---------------------------------------------------------------------

TEST_F(FileHelperTest, ReadTextFileAcceptsUpTo256KibAndRefusesOneByteMore) {
    const fs::path exact = tempDir() / "exact.txt";
    // Two bytes short of the limit plus the two bytes of one character gives 262142 + 2 = 262144,
    // so a check that refuses sizes equal to the limit fails here.
    std::string content(FileHelper::maxTextFileSize - 2, 'a');
    content += "\xC3\xA9";  // a two-byte character ends exactly at the limit
    write(exact, content);
    ASSERT_EQ(fs::file_size(exact), 262144u);
    EXPECT_EQ(helper().readTextFile(exact), content);
    EXPECT_TRUE(logLines().empty());

    const fs::path big = tempDir() / "big.txt";
    write(big, std::string(262145, 'b'));
    const auto e = expectFailure([&] { helper().readTextFile(big); });
    const std::string message = "File Manager: File " + pathToUtf8(big) + " is too big";
    EXPECT_EQ(e.message(), message);
    // Asserted first, because rethrowing a null exception pointer is undefined behaviour.
    ASSERT_TRUE(e.error());
    EXPECT_THROW(std::rethrow_exception(e.error()), std::runtime_error);
    EXPECT_EQ(entries(), (std::vector<LogEntry>{{"WARNING", message}}));
}

TEST_F(FileHelperTest, ReadTextFileRefusesWhatIsNotAReadableTextFile) {
    fs::create_directories(tempDir() / "folder");
    // 0xE9 opens a three-byte UTF-8 sequence and 0xC3 a two-byte one; both files end before the
    // sequence is complete, so neither may be returned as text.
    write(tempDir() / "latin1.txt", "caf\xE9");
    write(tempDir() / "cut.txt", "caf\xC3");
    const std::string prefix = "File Manager: It was not possible reading file ";
    const struct {
        fs::path path;
        std::string message;
    } cases[] = {
        {tempDir() / "missing.txt",
         prefix + pathToUtf8(tempDir() / "missing.txt") + " does not exist"},
        {tempDir() / "folder", prefix + pathToUtf8(tempDir() / "folder") + " does not exist"},
        {tempDir() / "latin1.txt",
         "File Manager: File " + pathToUtf8(tempDir() / "latin1.txt") + " is not UTF-8 text"},
        {tempDir() / "cut.txt",
         "File Manager: File " + pathToUtf8(tempDir() / "cut.txt") + " is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        // Each case starts with no log, so entries() below sees that case's single warning. On the
        // first pass the file may not exist; fs::remove then returns false without throwing.
        fs::remove(tempDir() / "logs" / "melvora_app.log");
        const auto e = expectFailure([&] { helper().readTextFile(c.path); });
        EXPECT_EQ(e.message(), c.message);
        EXPECT_FALSE(e.stackTrace().isEmpty()) << c.message;
        EXPECT_EQ(errorText(e.error()), c.message);
        EXPECT_EQ(entries(), (std::vector<LogEntry>{{"WARNING", c.message}}));
    }
}

// --- deletePaths ----------------------------------------------------------------------

TEST_F(FileHelperTest, DeletePathsRemovesFoldersAndFilesAndSkipsMissingOnesSilently) {
    const fs::path folder = tempDir() / "old_install";
    write(folder / "a" / "b" / "deep.bin", "x");
    write(folder / "top.txt", "y");
    fs::create_directories(folder / "empty");
    const fs::path file = tempDir() / "auth.token";
    write(file, "token");
    const fs::path missing = tempDir() / "never_there";
    const fs::path missingInside = tempDir() / "nothing" / "here.txt";
    const fs::path kept = tempDir() / "kept.txt";
    write(kept, "stays");

    // Missing paths stand before and between the real ones, so stopping at the first absent path
    // would leave something behind. The log lists removals in the order given, with a whole folder
    // as one entry.
    run(helper().deletePaths({missing, folder, missingInside, file}));

    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(entries(), (std::vector<LogEntry>{{"TRACE", "Removed: " + pathToUtf8(folder)},
                                                {"TRACE", "Removed: " + pathToUtf8(file)}}));
}

TEST_F(FileHelperTest, DeletePathsRemovesALinkNotWhatItPointsTo) {
    const fs::path target = tempDir() / "target";
    write(target / "precious.txt", "keep");
    const fs::path link = tempDir() / "link";
    std::error_code error;
    fs::create_directory_symlink(target, link, error);
    if (error == std::errc::function_not_supported) {
        GTEST_SKIP() << "this C++ runtime cannot make symbolic links here: " << error.message();
    }
    ASSERT_FALSE(error) << error.message();

    run(helper().deletePaths({link}));

    // symlink_status looks at the link itself. Plain exists() follows it, and would also answer
    // false for a link left dangling after its target was deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(read(target / "precious.txt"), "keep");
}

// A path that stays unremovable for both attempts, whatever the user's rights. On Linux a
// last name longer than any file system allows cannot even be examined. Windows takes such a
// name for one that is not there, but refuses to delete a file that a handle holds open
// without delete sharing.
TEST_F(FileHelperTest, DeletePathsLogsBothAttemptsOfAnUnremovablePathAndGoesOn) {
#ifdef _WIN32
    const fs::path unexaminable = tempDir() / "held-open.txt";
    const HANDLE held =
        CreateFileW(unexaminable.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    // Closes the handle when the test body ends, also if an assertion returns early; until then
    // the file cannot be deleted.
    const std::unique_ptr<void, decltype(&CloseHandle)> closeAtEnd(held, &CloseHandle);
#else
    const fs::path unexaminable = tempDir() / std::string(300, 'n');
#endif
    const fs::path next = tempDir() / "next.txt";
    write(next, "x");

    // The stubborn path comes first, so that removing next.txt proves the loop carries on. The
    // failure gives a warning for the first attempt and an error for the second, both before the
    // entry of the next path.
    run(helper().deletePaths({unexaminable, next}));

    const std::string text = pathToUtf8(unexaminable);
    EXPECT_FALSE(fs::exists(next));
    EXPECT_EQ(
        entries(),
        (std::vector<LogEntry>{
            {"WARNING", "It was not possible to remove synchronously the file or directory: " +
                            text + ". Trying to remove it async."},
            {"ERROR",
             "It was not possible to remove sync nor async the file or directory: " + text + "."},
            {"TRACE", "Removed: " + pathToUtf8(next)}}));
}

// POSIX folder permissions: Windows has no read-only folders of this kind.
#ifdef __linux__
TEST_F(FileHelperTest, DeletePathsLogsAFileInAReadOnlyFolderAndGoesOn) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root ignores folder permissions";
    }
    const fs::path locked = tempDir() / "locked";
    write(locked / "file.txt", "x");
    const fs::path next = tempDir() / "next";
    write(next / "inner.txt", "y");
    // Removing a file needs write permission on its folder, not on the file. Read and execute
    // still let the file be found, so the deletion itself is what fails.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);

    run(helper().deletePaths({locked / "file.txt", next}));
    // Restored before the checks, so that the folder can be cleaned up whatever they find.
    fs::permissions(locked, fs::perms::owner_all);

    const std::string text = pathToUtf8(locked / "file.txt");
    EXPECT_TRUE(fs::exists(locked / "file.txt"));
    EXPECT_FALSE(fs::exists(next));
    EXPECT_EQ(
        entries(),
        (std::vector<LogEntry>{
            {"WARNING", "It was not possible to remove synchronously the file or directory: " +
                            text + ". Trying to remove it async."},
            {"ERROR",
             "It was not possible to remove sync nor async the file or directory: " + text + "."},
            {"TRACE", "Removed: " + pathToUtf8(next)}}));
}
#endif

// --- listDownloadedFiles ----------------------------------------------------------------

TEST_F(FileHelperTest, ListDownloadedFilesIsEmptyWithoutTheFolder) {
    EXPECT_TRUE(run(helper().listDownloadedFiles()).empty());
    EXPECT_FALSE(fs::exists(downloads())) << "listing creates nothing";
}

TEST_F(FileHelperTest, ListDownloadedFilesReturnsTheFilesOfEveryLevelAndNoFolders) {
    write(downloads() / "loose.bin", "0");
    write(downloads() / "songs" / "a.mp3", "1");
    write(downloads() / "songs" / "b.mp3", "2");
    write(downloads() / "adverts" / "deeper" / "c.mp3", "3");
    fs::create_directories(downloads() / "empty" / "inner");

    const auto files = run(helper().listDownloadedFiles());

    // Directory iteration has no defined order, so this exact comparison requires a sorted result:
    // adverts before loose.bin before songs, although loose.bin was written first.
    EXPECT_EQ(files, (std::vector<fs::path>{
                         downloads() / "adverts" / "deeper" / "c.mp3", downloads() / "loose.bin",
                         downloads() / "songs" / "a.mp3", downloads() / "songs" / "b.mp3"}));
}

// --- storeDownloadedFile and the existence checks ---------------------------------------

TEST_F(FileHelperTest, StoringCreatesTheFoldersAndReplacesAnExistingFileWhole) {
    const QByteArray first("first version, rather long", 26);
    run(helper().storeDownloadedFile(first, "songs/abc.mp3"));
    const fs::path stored = downloads() / "songs" / "abc.mp3";
    EXPECT_EQ(read(stored), "first version, rather long");

    // Six bytes over twenty-six: had the old content not been cut off, its tail would follow. The
    // explicit length carries the data past the zero byte, where a plain C string would end.
    const QByteArray second("v2\0bin", 6);  // shorter, with a zero byte
    run(helper().storeDownloadedFile(second, "songs/abc.mp3"));
    EXPECT_EQ(read(stored), std::string("v2\0bin", 6));

    // No temporary file is left beside it.
    std::vector<fs::path> inFolder;
    for (const auto& entry : fs::directory_iterator(downloads() / "songs")) {
        inFolder.push_back(entry.path());
    }
    EXPECT_EQ(inFolder, std::vector<fs::path>{stored});
    EXPECT_TRUE(logLines().empty());
}

TEST_F(FileHelperTest, StoringFailsWithAWarningWhenTheFolderCannotBeMade) {
    // A regular file named songs occupies the place of the folder, which makes creating the folder
    // fail whatever the user's rights.
    write(downloads() / "songs", "a file where the folder should be");
    // Named in native form, base included.
    const fs::path target = joinNative(base_, "/downloads/songs/abc.mp3");
    const std::string message =
        "FileHelper: It was not possible to store the bytes in the path: " + pathToUtf8(target);

    const auto e =
        expectFailure([&] { run(helper().storeDownloadedFile("bytes", "songs/abc.mp3")); });

    EXPECT_EQ(e.message(), message);
    EXPECT_THROW(std::rethrow_exception(e.error()), fs::filesystem_error);
    EXPECT_EQ(read(downloads() / "songs"), "a file where the folder should be");
    EXPECT_EQ(entries(), (std::vector<LogEntry>{{"WARNING", message}}));
}

TEST_F(FileHelperTest, StoringRefusesRelativePathsThatLeaveTheDownloadsFolder) {
    write(base_ / "secure_storage" / "common.bucket", "precious");
    // The first two climb out with dots: songs/../../x.mp3 goes down one level and up two, ending
    // in the base folder. The third is absolute, and the empty one names no file below downloads.
    for (const std::string relative :
         {"../secure_storage/common.bucket", "songs/../../x.mp3", "/etc/x.mp3", ""}) {
        fs::remove(tempDir() / "logs" / "melvora_app.log");
        // fetchDownloadedFilePath does not refuse such paths, so it can supply the text expected
        // in the message.
        const std::string message =
            "FileHelper: It was not possible to store the bytes in the "
            "path: " +
            pathToUtf8(helper().fetchDownloadedFilePath(relative));
        const auto e = expectFailure([&] { run(helper().storeDownloadedFile("evil", relative)); });
        EXPECT_EQ(e.message(), message) << relative;
        EXPECT_EQ(entries(), (std::vector<LogEntry>{{"WARNING", message}})) << relative;
    }
    EXPECT_EQ(read(base_ / "secure_storage" / "common.bucket"), "precious");
}

TEST_F(FileHelperTest, ExistenceChecksSeeOnlyFiles) {
    write(downloads() / "songs" / "a.mp3", "1");
    fs::create_directories(downloads() / "adverts");
    EXPECT_EQ(helper().fetchDownloadedFilePath("songs/a.mp3"), downloads() / "songs" / "a.mp3");
    EXPECT_TRUE(helper().downloadFileExists("songs/a.mp3"));
    EXPECT_FALSE(helper().downloadFileExists("songs/b.mp3"));
    EXPECT_FALSE(helper().downloadFileExists("adverts"));
    EXPECT_TRUE(helper().fileExists(downloads() / "songs" / "a.mp3"));
    EXPECT_FALSE(helper().fileExists(downloads() / "songs"));
    // A name too long to be examined counts as absent; the check must answer false and not throw.
    EXPECT_FALSE(helper().fileExists(tempDir() / std::string(300, 'n')));
}

}  // namespace
}  // namespace melvora
