// The download services as the wiring builds them: the registered HTTP client (with a host
// map and a trusted root installed by the test) and the downloads folder of the layout.

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <chrono>
#include <filesystem>
#include <memory>

#include "features/common/di/dependency_injection.hpp"
#include "features/common/test_wiring.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/download/domain/repositories/download_repository.hpp"
#include "features/player/domain/entities/mix.hpp"
#include "features/player/domain/entities/song.hpp"
#include "melvora_core/helpers/http_helper/host_map.hpp"
#include "platform/paths.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_file_host.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeFileHost;

// Runs the program's own registrations first and then swaps in the test's network entries, so the
// cubit and repository under test are the ones the wiring supplies.
class DownloadWiringTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        injection = testing::makeTestWiring(tempDir());
        run(injection->registerServices(), Advance::whenIdle);
        ServiceLocator& locator = ServiceLocator::instance();
        // Read before the test registers its own map below; afterwards the answer would be true
        // whatever the wiring did.
        hostMapAfterWiring = locator.isRegistered<HostMap>();
        // The wiring may already hold entries of these types, so replacing them is allowed for the
        // next three registrations only.
        locator.setAllowReassignment(true);
        locator.registerSingleton<HostMap>(std::make_shared<HostMap>(host.hostMap()));
        locator.registerSingleton<QSslConfiguration>(
            std::make_shared<QSslConfiguration>(host.identity().trustingConfiguration()));
        locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());
        locator.setAllowReassignment(false);
    }

    // Declared before `injection`, so it is destroyed after it.
    FakeFileHost host;
    std::unique_ptr<DependencyInjection> injection;
    // Starts as true so that the test of it fails unless SetUp() has recorded the real answer.
    bool hostMapAfterWiring = true;
};

TEST_F(DownloadWiringTest, TheProgramWiringInstallsNoHostMap) {
    EXPECT_FALSE(hostMapAfterWiring);
}

// Follows one song from a mix through the cubit to the disk, then asks the cubit where the file
// is.
TEST_F(DownloadWiringTest, ASyncStoresTheProgrammeInTheLayoutsDownloadsFolder) {
    const QByteArray body(20'000, 'x');
    const QByteArray path = "/songs/" + FakeFileHost::sha1Of(body) + ".mp3";
    host.serve(path, body);
    const std::string url = std::string("https://") + FakeFileHost::musicHost + path.toStdString();
    auto mix = std::make_shared<Mix>();
    mix->id = 3;
    auto radio = std::make_shared<Radio>();
    radio->segments.push_back(std::make_shared<Segment>(
        1, "", "", "", std::vector<std::string>{}, 0,
        std::vector<SongPtr>{std::make_shared<Song>(1, url, 1, 1, nullptr, 1)}, 0, 0.0,
        std::vector<std::string>{}, false));
    mix->radios.push_back(radio);

    // The mix holds one radio with one segment and one song, so exactly one URL is there to fetch;
    // the second list is empty.
    auto cubit = ServiceLocator::instance().get<DownloadCubit>();
    run(cubit->sync({mix}, {}));
    // The disk is looked at only once both channels are free, so a transfer still under way cannot
    // fail the checks below.
    ASSERT_TRUE(FakeFileHost::waitUntil([&] { return cubit->freeChannels() == 2; }));

    // Named in native form, base included.
    const auto place =
        joinNative(tempDir(), "/Melvora/downloads/songs/" + path.toStdString().substr(7));
    // substr(7) above cut off "/songs/", which is seven characters, and left the digest name.
    EXPECT_TRUE(std::filesystem::is_regular_file(place));
    EXPECT_EQ(run(cubit->retrieveFile(url)), (SourceFile{SourceType::local, pathToUtf8(place)}));
    // Two lookups must give the same object, which shows that the repository is registered as a
    // singleton.
    EXPECT_EQ(ServiceLocator::instance().get<DownloadRepository>().get(),
              ServiceLocator::instance().get<DownloadRepository>().get());
}

}  // namespace
}  // namespace melvora
