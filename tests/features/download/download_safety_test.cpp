// A URL is data from the server: whatever its last segment holds, nothing outside the
// downloads folder is written, read or deleted, and nothing inside it but the file's own
// place. A refused name is not stored, but may still be streamed.

#include <gtest/gtest.h>

#include <QUrl>
#include <exception>
#include <string>

#include "melvora_core/failures/exceptions.hpp"
#include "platform/error_text.hpp"
#include "platform/paths.hpp"
#include "tests/features/download/download_test_fixture.hpp"

namespace melvora {
namespace {

using testing::FakeFileHost;

struct HostileCase {
    const char* name;
    // The last segment; "{d}" stands for the digest of the served body.
    std::string segment;
    enum Outcome {
        refused,        // never fetched for storing (at most streamed)
        stored,         // inside the songs folder under exactly that text
        nothingStored,  // asked for, but the body does not match the name
    } outcome;
};

class DownloadSafetyTest : public testing::DownloadTest,
                           public ::testing::WithParamInterface<HostileCase> {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        // Targets that an escape from songs/ would reach.
        writeFile(tempDir() / "escape.mp3", "outside");
        writeFile(tempDir() / "Melvora" / "escape.mp3", "base folder");
        writeFile(tempDir() / "Melvora" / "secure_storage" / "common.box", "bucket");
        writeFile(downloads() / "escape.mp3", "downloads root");
        writeFile(downloads() / "songs" / "keep.mp3", "another song");
        writeFile(downloads() / "adverts" / "keep.mp3", "an advert");
    }

    // Everything in the temporary folder but the log and the new file itself.
    std::map<std::string, std::optional<QByteArray>> surroundings(const std::string& own) const {
        auto tree = treeOf(tempDir());
        for (auto it = tree.begin(); it != tree.end();) {
            if (it->first.starts_with("logs") || (!own.empty() && it->first == own)) {
                it = tree.erase(it);
            } else {
                ++it;
            }
        }
        return tree;
    }
};

TEST_P(DownloadSafetyTest, TheFileStaysInsideItsFolderOrIsRefused) {
    const HostileCase& c = GetParam();
    const QByteArray body = bodyOf(42);
    std::string segment = c.segment;
    if (const auto at = segment.find("{d}"); at != std::string::npos) {
        segment.replace(at, 3, FakeFileHost::sha1Of(body).toStdString());
    }
    const std::string url = std::string("https://") + FakeFileHost::musicHost + "/songs/" + segment;
    host->serve(QUrl(QString::fromStdString(url)).path(QUrl::FullyEncoded).toUtf8(), body);
    // The place a stored file may take, relative to the temporary folder.
    const bool stored = c.outcome == HostileCase::stored;
    const std::string own =
        stored ? pathToUtf8((downloads() / "songs" / segment).lexically_relative(tempDir()))
               : std::string();
    if (stored && (downloads() / "songs" / segment).native().size() > longestNativePath) {
        GTEST_SKIP() << "the full path is too long for this system: LongPathTest covers it";
    }
    const auto before = surroundings(own);

    run(repository->downloadFile(url));
    std::exception_ptr resolution;
    try {
        const SourceFile source = run(repository->retrieveSourceFile(url));
        if (stored) {
            EXPECT_EQ(source,
                      (SourceFile{SourceType::local, pathToUtf8(downloads() / "songs" / segment)}));
        } else {
            EXPECT_EQ(source, (SourceFile{SourceType::remote, url}));
        }
    } catch (...) {
        resolution = std::current_exception();
    }

    EXPECT_EQ(surroundings(own), before);
    if (stored) {
        EXPECT_FALSE(resolution) << errorText(resolution);
        EXPECT_EQ(contentOf(downloads() / "songs" / segment), body);
        // Inside songs/, as a single name.
        EXPECT_EQ((downloads() / "songs" / segment).parent_path(), downloads() / "songs");
    } else if (c.outcome == HostileCase::refused) {
        // Never fetched to be stored; at most streamed, as the remote source above.
        for (const auto& request : host->requests()) {
            EXPECT_EQ(request.method, QByteArray("HEAD")) << request.path.toStdString();
        }
        EXPECT_NE(logText().find("The file name of the URL is refused"), std::string::npos);
    }
}

const std::string longName(300, 'a');

INSTANTIATE_TEST_SUITE_P(
    Segments, DownloadSafetyTest,
    ::testing::Values(
        HostileCase{"DotDot", "..", HostileCase::refused},
        HostileCase{"Dot", ".", HostileCase::refused},
        HostileCase{"Empty", "", HostileCase::refused},
        HostileCase{"Backslashes", "..\\..\\{d}.mp3", HostileCase::refused},
        HostileCase{"WindowsAbsolute", "C:\\Melvora\\{d}.mp3", HostileCase::refused},
        HostileCase{"DriveRelative", "C:{d}.mp3", HostileCase::refused},
        HostileCase{"UncPath", "\\\\server\\share\\{d}.mp3", HostileCase::refused},
        HostileCase{"AlternateStream", "{d}.mp3:hidden", HostileCase::refused},
        HostileCase{"DeviceName", "NUL.mp3", HostileCase::refused},
        HostileCase{"DeviceNameCom", "com1", HostileCase::refused},
        HostileCase{"TrailingDot", "{d}.mp3.", HostileCase::refused},
        HostileCase{"ControlCharacter", "{d}\n.mp3", HostileCase::refused},
        HostileCase{"VeryLong", "{d}." + longName, HostileCase::refused},
        // Percent escapes are not decoded: they stay characters of one name.
        HostileCase{"EncodedDots", "{d}.%2e%2e", HostileCase::stored},
        HostileCase{"EncodedSlashes", "{d}.%2F..%2F..%2Fescape.mp3", HostileCase::stored},
        HostileCase{"EncodedBackslashes", "{d}.%5C..%5C..%5Cescape.mp3", HostileCase::stored},
        HostileCase{"EncodedParent", "%2e%2e", HostileCase::nothingStored},
        HostileCase{"LongestAllowed", "{d}." + std::string(255 - 41, 'b'), HostileCase::stored}),
    [](const auto& info) { return std::string(info.param.name); });

// A downloads folder so deep that a name of the longest length makes a path the system's
// file calls cannot open (as 255 characters do below C:\\Melvora\\downloads\\songs on Windows),
// while a digest name still fits.
class LongPathTest : public testing::DownloadTest {
protected:
    std::filesystem::path baseFolder() const override {
        std::filesystem::path base = tempDir() / "Melvora";
        const std::size_t tail = std::string("/downloads/songs/").size() + 255;
        while (base.native().size() + tail <= longestNativePath) {
            base /= std::string(200, 'd');
        }
        return base;
    }
};

TEST_F(LongPathTest, ANameThatMakesThePathTooLongIsStreamedNotStored) {
    const std::size_t room = longestNativePath - (downloads() / "songs" / "").native().size();
    ASSERT_LT(room, 255u);
    ASSERT_GT(room, 45u);
    for (const std::size_t length : {room, room + 1}) {
        SCOPED_TRACE(length);
        const std::size_t asked = host->requests().size();
        const QByteArray body = bodyOf(int(length));
        const std::string digest = FakeFileHost::sha1Of(body).toStdString();
        const std::string name = digest + "." + std::string(length - digest.size() - 1, 'b');
        host->serve(QByteArray("/songs/") + QByteArray::fromStdString(name), body);
        const std::string url =
            std::string("https://") + FakeFileHost::musicHost + "/songs/" + name;

        run(repository->downloadFile(url));
        const SourceFile source = run(repository->retrieveSourceFile(url));

        const auto place = downloads() / "songs" / name;
        if (length == room) {
            EXPECT_EQ(source, (SourceFile{SourceType::local, pathToUtf8(place)}));
            EXPECT_EQ(contentOf(place), body);
        } else {
            EXPECT_EQ(source, (SourceFile{SourceType::remote, url}));
            // Listed, not looked up: the system refuses a lookup of that path.
            for (const auto& entry : std::filesystem::directory_iterator(downloads() / "songs")) {
                EXPECT_NE(entry.path().filename(), place.filename());
            }
            for (std::size_t i = asked; i < host->requests().size(); ++i) {
                EXPECT_EQ(host->requests()[i].method, QByteArray("HEAD"));
            }
        }
    }
    EXPECT_NE(logText().find("The file cannot be kept in the downloads folder"), std::string::npos);
}

// The disk source refuses relative paths that leave the folder, whoever builds them.
class HostileRelativePathTest : public testing::DownloadTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(HostileRelativePathTest, NoOperationReachesOutside) {
    const std::string relative = GetParam();
    writeFile(tempDir() / "escape.mp3", "outside");
    writeFile(tempDir() / "Melvora" / "escape.mp3", "base folder");
    writeFile(downloads() / "escape.mp3", "downloads root");
    writeFile(downloads() / "songs" / "keep.mp3", "a song");
    const auto before = treeOf(tempDir());

    EXPECT_FALSE(filesystem->fileExists(relative));
    EXPECT_THROW(run(filesystem->getPath(relative)), FileHelperException);
    EXPECT_THROW(run(filesystem->post(QByteArray("outside"), relative)), FileHelperException);
    EXPECT_THROW(filesystem->receive(relative), FileHelperException);
    run(filesystem->deletePath(relative));

    auto after = treeOf(tempDir());
    for (auto* tree : {&after}) {
        for (auto it = tree->begin(); it != tree->end();) {
            it = it->first.starts_with("logs") ? tree->erase(it) : std::next(it);
        }
    }
    auto expected = before;
    for (auto it = expected.begin(); it != expected.end();) {
        it = it->first.starts_with("logs") ? expected.erase(it) : std::next(it);
    }
    EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, HostileRelativePathTest,
                         ::testing::Values("songs/../escape.mp3", "songs/../../escape.mp3",
                                           "../escape.mp3", "songs/..", "songs/", "songs",
                                           "/escape.mp3", "songs//escape.mp3",
                                           "songs/..\\..\\escape.mp3", "C:/escape.mp3",
                                           "songs/./../escape.mp3", ""));

}  // namespace
}  // namespace melvora
