#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSslConfiguration>

#include "features/common/di/dependency_injection.hpp"
#include "features/common/test_wiring.hpp"
#include "features/player/data/datasources/mix_local_datasource.hpp"
#include "features/player/domain/cubits/reproduction_algorithm_cubit.hpp"
#include "features/player/domain/volume/volume_manager.hpp"
#include "melvora_core/domain_cubits/connectivity/connectivity_cubit.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/file_helper/file_helper.hpp"
#include "melvora_core/helpers/http_helper/security_context_generator.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/in_memory_secret_store.hpp"

namespace melvora {
namespace {

class CountingMonitor : public ConnectivityMonitor {
public:
    QCoro::Task<ConnectionKind> currentConnection() override {
        ++asked;
        co_return ConnectionKind::ethernet;
    }
    int asked = 0;
};

class DependencyInjectionTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
    }

    std::shared_ptr<testing::InMemorySecretStore> secrets =
        std::make_shared<testing::InMemorySecretStore>();

    AvailableDirectories directories() const {
        const auto base = tempDir() / "Melvora";
        return AvailableDirectories(
            base, PlatformDirectories{tempDir() / "tmp", tempDir() / "support", tempDir() / "docs",
                                      tempDir() / "support", tempDir() / "downloads"});
    }
};

TEST_F(DependencyInjectionTest, RegistersTheCoreServicesInOrder) {
    auto monitor = std::make_shared<CountingMonitor>();
    auto& locator = ServiceLocator::instance();
    DependencyInjection injection(
        locator, directories(),
        DeviceServices{monitor, secrets, nullptr, testing::fakeAudioPlayers()});
    run(injection.registerServices(), Advance::whenIdle);

    const auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[INFO] [2026-01-05 09:00:00.000] ");
    EXPECT_NE(logText().find("\ndownloads: " + (tempDir() / "Melvora" / "downloads").string()),
              std::string::npos);

    EXPECT_EQ(locator.get<AvailableDirectories>()->baseFolder(), tempDir() / "Melvora");
    EXPECT_EQ(locator.get<FileHelper>(), locator.get<FileHelper>());
}

TEST_F(DependencyInjectionTest, FiveBucketsShareOneKeyAndKeepTheirNames) {
    auto& locator = ServiceLocator::instance();
    DependencyInjection injection(locator, directories(),
                                  DeviceServices{std::make_shared<CountingMonitor>(), secrets,
                                                 nullptr, testing::fakeAudioPlayers()});
    run(injection.registerServices(), Advance::whenIdle);

    EXPECT_EQ(secrets->secrets.size(), 1u) << "one key, created by the first bucket";
    for (const char* name : DependencyInjection::bucketNames) {
        run(locator.get<SecureStorage>(name)->set("probe", name));
    }
    for (const char* name : DependencyInjection::bucketNames) {
        EXPECT_EQ(run(locator.get<SecureStorage>(name)->get("probe")), name);
        EXPECT_TRUE(std::filesystem::exists(tempDir() / "Melvora" / "secure_storage" /
                                            (std::string(name) + ".lock")));
    }
    EXPECT_EQ(locator.get<ReproductionAlgorithmCubit>(), locator.get<ReproductionAlgorithmCubit>());
    EXPECT_NO_THROW(locator.get<MixLocalDatasource>());
}

TEST_F(DependencyInjectionTest, UnavailableSecretStorageStopsTheWiringAtTheBuckets) {
    secrets->readFailure = std::make_exception_ptr(std::runtime_error("no secret service"));
    auto& locator = ServiceLocator::instance();
    DependencyInjection injection(locator, directories(),
                                  DeviceServices{std::make_shared<CountingMonitor>(), secrets,
                                                 nullptr, testing::fakeAudioPlayers()});
    EXPECT_THROW(run(injection.registerServices(), Advance::whenIdle), DeviceException);
    EXPECT_TRUE(locator.isRegistered<AvailableDirectories>());
    EXPECT_FALSE(locator.isRegistered<SecureStorage>("common"));
    EXPECT_FALSE(locator.isRegistered<FileHelper>());
}

TEST_F(DependencyInjectionTest, ConnectivityHolderIsOneObjectThatChecksOnFirstLookup) {
    auto monitor = std::make_shared<CountingMonitor>();
    auto& locator = ServiceLocator::instance();
    DependencyInjection injection(
        locator, directories(),
        DeviceServices{monitor, secrets, nullptr, testing::fakeAudioPlayers()});
    run(injection.registerServices(), Advance::whenIdle);
    EXPECT_EQ(monitor->asked, 0) << "lazy: nothing built before the first lookup";

    auto cubit = locator.get<ConnectivityCubit>();
    drain();
    EXPECT_EQ(cubit, locator.get<ConnectivityCubit>());
    EXPECT_EQ(monitor->asked, 1);
    EXPECT_TRUE(cubit->isOnline());
}

}  // namespace
}  // namespace melvora

namespace melvora {
namespace {

TEST_F(DependencyInjectionTest, SecurityContextUpdateReplacesContextAndClient) {
    auto& locator = ServiceLocator::instance();
    DependencyInjection injection(locator, directories(),
                                  DeviceServices{std::make_shared<CountingMonitor>(), secrets,
                                                 nullptr, testing::fakeAudioPlayers()});
    run(injection.registerServices(), Advance::whenIdle);
    const auto oldClient = locator.get<QNetworkAccessManager>();

    run(injection.updateSecurityContext());
    EXPECT_NE(locator.get<QNetworkAccessManager>(), oldClient) << "a fresh client";
    const auto roots = locator.get<QSslConfiguration>()->caCertificates();
    EXPECT_TRUE(roots.contains(SecurityContextGenerator::pinnedRoots().first()));
    for (const auto& systemRoot : QSslConfiguration::systemCaCertificates()) {
        ASSERT_TRUE(roots.contains(systemRoot)) << "the system roots stay trusted";
    }
    EXPECT_FALSE(locator.allowReassignment());
    EXPECT_NE(logText().find("Security context updated"), std::string::npos);
}

}  // namespace
}  // namespace melvora

namespace melvora {
namespace {

class FixedVolume : public VolumeManager {
public:
    QCoro::Task<int> getCurrentVolume() override { co_return 40; }
    QCoro::Task<bool> isMuted() override { co_return false; }
};

TEST_F(DependencyInjectionTest, TheVolumeReaderBuiltAtStartIsTheOneRegistered) {
    auto volume = std::make_shared<FixedVolume>();
    auto& locator = ServiceLocator::instance();
    DependencyInjection injection(locator, directories(),
                                  DeviceServices{std::make_shared<CountingMonitor>(), secrets,
                                                 volume, testing::fakeAudioPlayers()});
    run(injection.registerServices(), Advance::whenIdle);
    EXPECT_EQ(locator.get<VolumeManager>(), volume);
}

}  // namespace
}  // namespace melvora
