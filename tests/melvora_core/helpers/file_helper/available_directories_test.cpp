/*
 * Checks which paths are derived from a base folder and a set of platform folders, and in which
 * textual form. Paths under the base come out with native separators throughout, while the listed
 * platform folders keep their own slashes and only gain a native one at the end. The plain tests
 * use made-up folders; the desktop test runs the asynchronous factory on an event loop and
 * compares its result with what Qt reports.
 */
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <filesystem>
#include <string>

#include "melvora_core/helpers/file_helper/available_directories.hpp"
#include "platform/paths.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

namespace fs = std::filesystem;

// Native separator as text, so expectations spell out the exact form.
const std::string sep =
    pathToUtf8(fs::path(fs::path::string_type(1, fs::path::preferred_separator)));

// Each of the five platform folders has its own name, so an accessor or list entry that mixes two
// of them up shows in the result.
AvailableDirectories layout(const std::string& base) {
    return AvailableDirectories(
        pathFromUtf8(base),
        PlatformDirectories{pathFromUtf8("/tmp/t"), pathFromUtf8("/sup"), pathFromUtf8("/doc"),
                            pathFromUtf8("/lib"), pathFromUtf8("/dl")});
}

TEST(AvailableDirectoriesTest, DownloadFilePathTurnsEverySlashIntoTheNativeSeparator) {
    const struct {
        const char* relative;
        std::string expected;
    } cases[] = {
        {"adverts/x.mp3", sep + "base" + sep + "downloads" + sep + "adverts" + sep + "x.mp3"},
        {"songs/abc.mp3", sep + "base" + sep + "downloads" + sep + "songs" + sep + "abc.mp3"},
        {"a/b/c", sep + "base" + sep + "downloads" + sep + "a" + sep + "b" + sep + "c"},
        {"ñandú/é.mp3", sep + "base" + sep + "downloads" + sep + "ñandú" + sep + "é.mp3"},
    };
    // With "/base", the path "a/b/c" becomes \base\downloads\a\b\c where the separator is a
    // backslash, and keeps its forward slashes on Linux.
    const AvailableDirectories dirs = layout("/base");
    for (const auto& c : cases) {
        EXPECT_EQ(pathToUtf8(dirs.downloadFilePath(c.relative)), c.expected) << c.relative;
    }
}

TEST(AvailableDirectoriesTest, OwnFoldersAndTheirTextForm) {
    const AvailableDirectories dirs = layout("/data/Melvora");
    // The base's own "/" become native too.
    const std::string base = sep + "data" + sep + "Melvora" + sep;
    EXPECT_EQ(pathToUtf8(dirs.downloadsDirectory()), base + "downloads");
    EXPECT_EQ(pathToUtf8(dirs.updatesDirectory()), base + "update");
    EXPECT_EQ(pathToUtf8(dirs.secureStoragePath()), base + "secure_storage");
    EXPECT_EQ(dirs.toString(), "\ndownloads: " + base + "downloads" + "\nupdates: " + base +
                                   "update" + "\nsecureStorage: " + base + "secure_storage");
}

TEST(AvailableDirectoriesTest, PathsListHasFourPlatformFoldersEachEndingWithASeparator) {
    const auto list = layout("/base").getPathsList();
    // The size is asserted before the indexing below, which would read past the end of a shorter
    // list.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(pathToUtf8(list[0]), "/tmp/t" + sep);
    EXPECT_EQ(pathToUtf8(list[1]), "/sup" + sep);
    EXPECT_EQ(pathToUtf8(list[2]), "/doc" + sep);
    EXPECT_EQ(pathToUtf8(list[3]), "/dl" + sep) << "library folder is not searched";
    // A file name appended directly lands inside the folder.
    fs::path candidate = list[1];
    // += joins plain text and adds no separator: "/sup/" gives "/sup/auth.token", whereas "/sup"
    // would give "/supauth.token", outside the folder.
    candidate += "auth.token";
    EXPECT_EQ(candidate.parent_path(), pathFromUtf8("/sup"));
}

class DesktopAvailableDirectoriesTest : public testing::EventLoopTest {};

TEST_F(DesktopAvailableDirectoriesTest, TakesTheStandardLocationsAndKeepsTheGivenBase) {
    const AvailableDirectories dirs = run(DesktopAvailableDirectories::instance(tempDir()));
    const auto qt = [](QStandardPaths::StandardLocation which) {
        return pathFromQString(QStandardPaths::writableLocation(which));
    };
    EXPECT_EQ(dirs.baseFolder(), tempDir());
    EXPECT_EQ(dirs.downloadsDirectory().parent_path(), tempDir());
    EXPECT_EQ(dirs.temporaryDirectory(), qt(QStandardPaths::TempLocation));
    EXPECT_EQ(dirs.supportDirectory(), qt(QStandardPaths::AppDataLocation));
    EXPECT_EQ(dirs.documentsDirectory(), qt(QStandardPaths::DocumentsLocation));
    EXPECT_EQ(dirs.libraryDirectory(), dirs.supportDirectory());
    const fs::path downloads = qt(QStandardPaths::DownloadLocation);
    // QStandardPaths returns an empty string when it cannot determine a location; the documents
    // folder is then expected instead.
    EXPECT_EQ(dirs.systemDownloadsDirectory(),
              downloads.empty() ? dirs.documentsDirectory() : downloads);
}

}  // namespace
}  // namespace melvora
