/*
 * Checks where packagedAssetPath finds a shipped file: beside the application, in the share folder
 * next to its bin, or else in the source tree, and that a file found nowhere raises a
 * PlatformException. Tests that need an installed copy write a stub into the fixture's temporary
 * folder, which stands in for the application's.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "platform/packaged_assets.hpp"
#include "platform/paths.hpp"
#include "platform/platform_exception.hpp"

namespace melvora {
namespace {

constexpr const char* silence = "assets/audio/30-seconds-of-silence.mp3";

class PackagedAssetsTest : public ::testing::Test {
protected:
    std::filesystem::path appDir() const { return pathFromQString(dir_.path()); }

private:
    // gtest builds a new fixture for each test and QTemporaryDir deletes its folder on
    // destruction, so a stub from one test cannot answer in another.
    QTemporaryDir dir_;
};

TEST_F(PackagedAssetsTest, AnAssetBesideTheApplicationWinsOverTheSourceTree) {
    const auto installed = appDir() / "assets" / "audio" / "30-seconds-of-silence.mp3";
    std::filesystem::create_directories(installed.parent_path());
    // The temporary stream closes at the end of the statement, so the stub is on disk before the
    // lookup.
    std::ofstream(installed) << "installed copy";

    // Compares the files themselves, so a different spelling of the same path still passes.
    EXPECT_TRUE(std::filesystem::equivalent(packagedAssetPath(silence, appDir()), installed));
}

TEST_F(PackagedAssetsTest, AnInstalledProgramFindsTheAssetInItsShareFolder) {
    // <prefix>/bin/melvora-player with <prefix>/share/melvora-player/assets.
    const auto installed =
        appDir() / "share" / "melvora-player" / "assets" / "audio" / "30-seconds-of-silence.mp3";
    std::filesystem::create_directories(installed.parent_path());
    std::ofstream(installed) << "installed copy";
    std::filesystem::create_directories(appDir() / "bin");

    EXPECT_TRUE(
        std::filesystem::equivalent(packagedAssetPath(silence, appDir() / "bin"), installed));
}

TEST_F(PackagedAssetsTest, WithoutAnAssetsFolderTheBuildTreeFindsTheSourceCopy) {
    const auto found = packagedAssetPath(silence, appDir());

    EXPECT_TRUE(std::filesystem::is_regular_file(found));
    EXPECT_EQ(found.filename(), "30-seconds-of-silence.mp3");
    // The stubs of the other tests hold 14 bytes, so this size tells the real file from them.
    EXPECT_GT(std::filesystem::file_size(found), 1000u);
}

TEST_F(PackagedAssetsTest, AnAssetThatShipsNowhereFailsNamingIt) {
    // Caught by hand rather than with EXPECT_THROW so that the code and message can be checked
    // too.
    try {
        packagedAssetPath("assets/audio/not-shipped.mp3", appDir());
        FAIL() << "expected a PlatformException";
    } catch (const PlatformException& error) {
        EXPECT_EQ(error.code(), "asset");
        EXPECT_NE(error.message().find("assets/audio/not-shipped.mp3"), std::string::npos);
    }
}

TEST_F(PackagedAssetsTest, TheRunningProgramLooksBesideItsExecutable) {
    // The test program has no assets folder beside it, so the source copy answers.
    EXPECT_TRUE(std::filesystem::is_regular_file(packagedAssetPath(silence)));
}

}  // namespace
}  // namespace melvora
