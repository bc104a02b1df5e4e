/*
 * Builds the download stack for each test from the bottom up: a file host, the locator entries
 * that lead to it, the folder layout, then the two sources and the repository on top. A test puts
 * a body on the host with serve(), drives `repository`, and compares the disk with contentOf(),
 * treeOf() or storedFiles(). The members are filled in SetUp(), so a derived fixture that
 * overrides it must call this one before it uses downloads() or serve().
 */
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "features/download/data/datasources/download_filesystem_datasource.hpp"
#include "features/download/data/datasources/download_remote_datasource.hpp"
#include "features/download/data/repositories/download_repository_impl.hpp"
#include "melvora_core/helpers/file_helper/file_helper.hpp"
#include "melvora_core/helpers/http_helper/host_map.hpp"
#include "platform/paths.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_file_host.hpp"

namespace melvora::testing {

// The download sources and repository over a real downloads folder in the test's temporary
// folder and the HTTPS file host, reached under its music and ads names.
class DownloadTest : public EventLoopTest {
protected:
    using Fault = FakeFileHost::Fault;

    // A file the host serves and where the player keeps it.
    struct Served {
        std::string url;
        QByteArray body;
        std::string relative;  // "songs/<name>"
        // The full path, as `fileHelper` derives it from `relative`.
        std::filesystem::path place;
    };

    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        host = std::make_unique<FakeFileHost>();
        ServiceLocator& locator = ServiceLocator::instance();
        locator.registerSingleton<HostMap>(std::make_shared<HostMap>(host->hostMap()));
        locator.registerSingleton<QSslConfiguration>(
            std::make_shared<QSslConfiguration>(host->identity().trustingConfiguration()));
        locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());
        // baseFolder() is virtual and is called here rather than in a constructor, where the
        // override of a derived fixture would not be reached.
        directories.emplace(
            baseFolder(),
            PlatformDirectories{tempDir() / "tmp", tempDir() / "support", tempDir() / "docs",
                                tempDir() / "support", tempDir() / "downloads"});
        fileHelper = std::make_shared<FileHelper>(*directories);
        // Both lambdas look in the locator when they are called, not when the source is built, so
        // they return what is registered at that moment.
        remote = std::make_shared<DownloadRemoteDatasource>(
            [] { return ServiceLocator::instance().get<QNetworkAccessManager>(); },
            [] { return ServiceLocator::instance().get<QSslConfiguration>(); });
        filesystem = std::make_shared<DownloadFilesystemDatasource>(fileHelper);
        repository = std::make_shared<DownloadRepositoryImpl>(remote, filesystem);
    }

    // The repository goes before the sources it was built on, and the host after them, all while
    // the base fixture is still up.
    void TearDown() override {
        repository.reset();
        filesystem.reset();
        remote.reset();
        host.reset();
        EventLoopTest::TearDown();
    }

    // Dereferences `directories`, so it may be called only after SetUp() has filled it.
    std::filesystem::path downloads() const { return directories->downloadsDirectory(); }
    // The player's base folder; the downloads folder is below it.
    virtual std::filesystem::path baseFolder() const { return tempDir() / "Melvora"; }

    // Deterministic bytes, different for each seed.
    static QByteArray bodyOf(int seed, int size = 50'000) {
        QByteArray body(size, '\0');
        // The multiplier is odd, so different seeds start from different states, and the +1 keeps
        // seed 0 from starting at zero. The unsigned arithmetic wraps at 32 bits.
        std::uint32_t state = 2654435761u * std::uint32_t(seed + 1);
        for (char& byte : body) {
            state = state * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods. For seed 0 the first state is 1107666780, which gives the byte 66.
            byte = char(state >> 24);
        }
        return body;
    }

    // Serves `body` under a name made of its digest and `ending`, on `hostName`, in
    // `folder` of the host ("songs" or "adverts").
    Served serve(QByteArray body, Fault fault = Fault::none, const std::string& ending = ".mp3",
                 const std::string& hostName = FakeFileHost::musicHost) {
        const std::string name = FakeFileHost::sha1Of(body).toStdString() + ending;
        // A host name other than the music one counts as the ads host.
        const bool song = hostName == FakeFileHost::musicHost;
        const std::string hostPath = std::string(song ? "/songs/" : "/adverts/") + name;
        host->serve(QByteArray::fromStdString(hostPath), body, fault);
        const std::string relative = std::string(song ? "songs/" : "adverts/") + name;
        // `body` is moved only here, after the digest and the host have used it.
        return {"https://" + hostName + hostPath, std::move(body), relative,
                fileHelper->fetchDownloadedFilePath(relative)};
    }

    static std::optional<QByteArray> contentOf(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        // An empty file gives an empty array, not nullopt: inserting no characters sets only the
        // fail flag of `text`, which is not looked at.
        std::ostringstream text;
        text << in.rdbuf();
        return QByteArray::fromStdString(text.str());
    }

    static void writeFile(const std::filesystem::path& path, const QByteArray& content) {
        std::filesystem::create_directories(path.parent_path());
        // The unnamed stream closes at the end of the statement, so the content can be read back
        // at once. An existing file is overwritten.
        std::ofstream(path, std::ios::binary).write(content.constData(), content.size());
    }

    // Every entry below `root` (links not followed) with the content of each regular file.
    static std::map<std::string, std::optional<QByteArray>> treeOf(
        const std::filesystem::path& root) {
        std::map<std::string, std::optional<QByteArray>> tree;
        // The iterator would throw on a missing root; a folder not yet made counts as empty.
        if (!std::filesystem::exists(root)) {
            return tree;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            // A link to a file is not regular by this status, so it is listed with nullopt, as a
            // directory is.
            const auto status = entry.symlink_status();
            tree[pathToUtf8(entry.path().lexically_relative(root))] =
                std::filesystem::is_regular_file(status) ? contentOf(entry.path()) : std::nullopt;
        }
        return tree;
    }

    // Regular files below the downloads folder, relative to it with "/".
    std::vector<std::string> storedFiles() const {
        std::vector<std::string> files;
        for (const auto& [name, content] : treeOf(downloads())) {
            // Directories and links carry nullopt and drop out; an empty file carries an empty
            // array and stays.
            if (content) {
                files.push_back(pathToUtf8(std::filesystem::path(
                    pathFromUtf8(name).generic_string<std::filesystem::path::value_type>())));
            }
        }
        return files;
    }

    std::unique_ptr<FakeFileHost> host;
    // Optional because the layout needs tempDir() and baseFolder(), which are asked in SetUp().
    std::optional<AvailableDirectories> directories;
    std::shared_ptr<FileHelper> fileHelper;
    std::shared_ptr<DownloadRemoteDatasource> remote;
    std::shared_ptr<DownloadFilesystemDatasource> filesystem;
    std::shared_ptr<DownloadRepositoryImpl> repository;
};

}  // namespace melvora::testing
