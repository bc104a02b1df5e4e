// A player killed in the middle of a download: nothing is at the file's place afterwards,
// and the next synchronisation cleans up and stores the whole file.
//
// The child is this test program itself, started with its orders in the environment.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSslConfiguration>
#include <chrono>
#include <cstdlib>

#include "platform/system_clock.hpp"
#include "support/run_to_end.hpp"
#include "tests/features/download/download_test_fixture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeFileHost;

constexpr const char* baseVariable = "MELVORA_DOWNLOAD_CHILD_BASE";
constexpr const char* urlVariable = "MELVORA_DOWNLOAD_CHILD_URL";
constexpr const char* portVariable = "MELVORA_DOWNLOAD_CHILD_PORT";
constexpr const char* rootVariable = "MELVORA_DOWNLOAD_CHILD_ROOT";

class DownloadKillTest : public testing::DownloadTest {};

TEST_F(DownloadKillTest, AKilledDownloadLeavesNothingAtItsPlace) {
    host->slowPause = 5ms;
    host->slowPiece = 64 * 1024;
    const Served file = serve(bodyOf(9, 8 * 1024 * 1024), Fault::slow);

    for (const double killAt : {0.1, 0.5, 0.9}) {
        const qint64 sentBefore = host->bodyBytesSent();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(baseVariable, pathToQString(tempDir() / "Melvora"));
        environment.insert(urlVariable, QString::fromStdString(file.url));
        environment.insert(portVariable, QString::number(host->port()));
        environment.insert(rootVariable, QString::fromLatin1(host->identity().root.toPem()));
        QProcess child;
        child.setProcessEnvironment(environment);
        // Should the child fall through to the tests, it finds none to run.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=NoTest.None"});
        ASSERT_TRUE(child.waitForStarted());

        const qint64 target = sentBefore + qint64(double(file.body.size()) * killAt);
        ASSERT_TRUE(FakeFileHost::waitUntil(
            [&] { return host->bodyBytesSent() >= target || child.state() != QProcess::Running; },
            60s));
        ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardOutput().toStdString();
        child.kill();  // SIGKILL
        ASSERT_TRUE(child.waitForFinished());
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

        EXPECT_FALSE(std::filesystem::exists(file.place)) << "killed at " << killAt;
        for (const std::string& stored : storedFiles()) {
            EXPECT_NE(stored, file.relative);
        }
    }

    // The next synchronisation: clean with the keep-list, then download.
    host->serve(QByteArray::fromStdString(file.url.substr(file.url.find('/', 8))), file.body);
    run(repository->cleanFolders({file.url}));
    run(repository->downloadFile(file.url), Advance::never, 60s);
    EXPECT_EQ(storedFiles(), std::vector<std::string>{file.relative});
    EXPECT_EQ(contentOf(file.place), file.body);
}

// The child: downloads the ordered URL into the ordered base folder until it is killed.
// Runs before main when the orders are in the environment, and never returns.
[[noreturn]] void runChild() {
    int argc = 1;
    char name[] = "download_child";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    ServiceLocator& locator = ServiceLocator::instance();
    locator.registerSingleton<Clock>(std::make_shared<SystemClock>());
    HostMap map;
    for (const char* host : {FakeFileHost::musicHost, FakeFileHost::adsHost}) {
        map.add(host, {"127.0.0.1", qEnvironmentVariable(portVariable).toInt()});
    }
    locator.registerSingleton<HostMap>(std::make_shared<HostMap>(map));
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    auto roots = QSslConfiguration::systemCaCertificates();
    roots.append(QSslCertificate(qEnvironmentVariable(rootVariable).toLatin1(), QSsl::Pem));
    trusting.setCaCertificates(roots);
    locator.registerSingleton<QSslConfiguration>(std::make_shared<QSslConfiguration>(trusting));
    locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());
    const AvailableDirectories directories(pathFromQString(qEnvironmentVariable(baseVariable)),
                                           PlatformDirectories{});
    auto remote = std::make_shared<DownloadRemoteDatasource>(
        [] { return ServiceLocator::instance().get<QNetworkAccessManager>(); },
        [] { return ServiceLocator::instance().get<QSslConfiguration>(); });
    auto filesystem =
        std::make_shared<DownloadFilesystemDatasource>(std::make_shared<FileHelper>(directories));
    DownloadRepositoryImpl repository(remote, filesystem);
    testing::runToEnd(repository.downloadFile(qEnvironmentVariable(urlVariable).toStdString()));
    std::_Exit(0);
}

const bool childRan = [] {
    if (!qEnvironmentVariableIsEmpty(baseVariable)) {
        runChild();
    }
    return false;
}();

}  // namespace
}  // namespace melvora
