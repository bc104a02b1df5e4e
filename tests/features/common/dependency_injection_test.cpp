/*
 * Builds the application's service wiring with test doubles for the device parts, then asks the
 * service locator what was registered. Most tests construct a DependencyInjection, run
 * registerServices to its end and look services up; some go on to updateSecurityContext, which
 * replaces the TLS configuration and the network client. The locator is one shared instance, and
 * the tests that expect a service to be unregistered rely on it being empty at the start. The
 * later tests add a host map and an extra root certificate and finish with a real request over
 * TLS.
 */
#include <gtest/gtest.h>

#include <QFile>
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
#include "melvora_core/helpers/http_helper/host_map.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/helpers/http_helper/security_context_generator.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "platform/paths.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_api_server.hpp"
#include "support/in_memory_secret_store.hpp"

namespace melvora {
namespace {

// Answers every query with ethernet and counts the queries, so a test can tell when the
// connectivity check ran and how often.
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
        // GoogleTest calls only this override, so the base set-up has to be called by hand, here
        // before the logger is changed.
        EventLoopTest::SetUp();
        useFileLogger();
    }

    // Shared with the wiring under test, so a test can count the secrets it created or make
    // reading fail before it starts.
    std::shared_ptr<testing::InMemorySecretStore> secrets =
        std::make_shared<testing::InMemorySecretStore>();

    // The base folder lies beside the platform folders and not inside one of them. Two of the
    // platform entries name the same support folder.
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
    // The third device entry is the volume reader; it is left null in the tests that do not look
    // at it.
    DependencyInjection injection(
        locator, directories(),
        DeviceServices{monitor, secrets, nullptr, testing::fakeAudioPlayers()});
    run(injection.registerServices(), Advance::whenIdle);

    const auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    // The first line has an empty message, and its fixed time comes from the test's clock.
    EXPECT_EQ(lines[0], "[INFO] [2026-01-05 09:00:00.000] ");
    // The leading line break ties the match to the start of a log line.
    EXPECT_NE(
        logText().find("\ndownloads: " + pathToUtf8(joinNative(tempDir(), "/Melvora/downloads"))),
        std::string::npos);

    EXPECT_EQ(locator.get<AvailableDirectories>()->baseFolder(), tempDir() / "Melvora");
    // Two lookups must give the same object, so the helper is registered as a single instance and
    // not built anew each time.
    EXPECT_EQ(locator.get<FileHelper>(), locator.get<FileHelper>());
}

TEST_F(DependencyInjectionTest, FiveBucketsShareOneKeyAndKeepTheirNames) {
    auto& locator = ServiceLocator::instance();
    DependencyInjection injection(locator, directories(),
                                  DeviceServices{std::make_shared<CountingMonitor>(), secrets,
                                                 nullptr, testing::fakeAudioPlayers()});
    run(injection.registerServices(), Advance::whenIdle);

    // Every bucket uses the secret store, so a count above one would mean that a bucket made a key
    // of its own.
    EXPECT_EQ(secrets->secrets.size(), 1u) << "one key, created by the first bucket";
    // All buckets are written before any is read, each with its own name under the same entry
    // "probe". If two of them shared their storage, the later name would overwrite the earlier one
    // and the reads below would show it.
    for (const char* name : DependencyInjection::bucketNames) {
        run(locator.get<SecureStorage>(name)->set("probe", name));
    }
    for (const char* name : DependencyInjection::bucketNames) {
        EXPECT_EQ(run(locator.get<SecureStorage>(name)->get("probe")), name);
        EXPECT_TRUE(std::filesystem::exists(tempDir() / "Melvora" / "secure_storage" /
                                            (std::string(name) + ".lock")));
    }
    EXPECT_EQ(locator.get<ReproductionAlgorithmCubit>(), locator.get<ReproductionAlgorithmCubit>());
    // Looking it up builds it, so this passes only if everything it depends on has been
    // registered.
    EXPECT_NO_THROW(locator.get<MixLocalDatasource>());
}

TEST_F(DependencyInjectionTest, UnavailableSecretStorageStopsTheWiringAtTheBuckets) {
    // The store's plain runtime_error is expected to reach the caller of registerServices as a
    // DeviceException.
    secrets->readFailure = std::make_exception_ptr(std::runtime_error("no secret service"));
    auto& locator = ServiceLocator::instance();
    DependencyInjection injection(locator, directories(),
                                  DeviceServices{std::make_shared<CountingMonitor>(), secrets,
                                                 nullptr, testing::fakeAudioPlayers()});
    EXPECT_THROW(run(injection.registerServices(), Advance::whenIdle), DeviceException);
    // The three checks pin the order of the wiring: the directories come before the buckets and
    // the file helper after them, so a failure at the buckets leaves only the earlier step
    // registered.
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
    // The lookup returns before the check has finished; draining the loop lets it ask the monitor.
    drain();
    EXPECT_EQ(cubit, locator.get<ConnectivityCubit>());
    // Still one query after two lookups, because the second returns the existing object.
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
    // Holding the old client keeps it alive, so the new one cannot be given the same address and
    // the comparison below means something.
    const auto oldClient = locator.get<QNetworkAccessManager>();

    run(injection.updateSecurityContext());
    EXPECT_NE(locator.get<QNetworkAccessManager>(), oldClient) << "a fresh client";
    const auto roots = locator.get<QSslConfiguration>()->caCertificates();
    EXPECT_TRUE(roots.contains(SecurityContextGenerator::pinnedRoots().first()));
    for (const auto& systemRoot : QSslConfiguration::systemCaCertificates()) {
        ASSERT_TRUE(roots.contains(systemRoot)) << "the system roots stay trusted";
    }
    // Replacing registered services needs reassignment; it must not stay allowed afterwards, or a
    // later double registration would go unnoticed.
    EXPECT_FALSE(locator.allowReassignment());
    EXPECT_NE(logText().find("Security context updated"), std::string::npos);
}

}  // namespace
}  // namespace melvora

namespace melvora {
namespace {

// A volume reader with constant answers. The test needs it only for its identity.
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
    // Compares pointers: the locator must hand out the very object passed in with the device
    // services, not a second reader.
    EXPECT_EQ(locator.get<VolumeManager>(), volume);
}

}  // namespace
}  // namespace melvora

namespace melvora {
namespace {

// The host map and the extra root of a demo build; the product build leaves both settings
// empty.
class DemoSettingsTest : public DependencyInjectionTest {
protected:
    // Runs the full registration with the given settings, where an empty string leaves a setting
    // off. The address is a name under .test, a domain reserved for testing, so it leads somewhere
    // only through the host map.
    void wire(const std::string& hostMap, const std::string& extraRoot,
              const std::string& apiBaseUrl = "https://api.melvora.test") {
        DeviceServices device{std::make_shared<CountingMonitor>(), secrets, nullptr,
                              testing::fakeAudioPlayers()};
        device.apiBaseUrl = apiBaseUrl;
        device.hostMap = hostMap;
        device.extraRootCertificate = extraRoot;
        injection_ = std::make_unique<DependencyInjection>(ServiceLocator::instance(),
                                                           directories(), std::move(device));
        run(injection_->registerServices(), Advance::whenIdle);
    }

    // Returns the path as text, the form in which the extra root setting is given. The file is
    // closed when the function returns, so its content is on disk before the wiring reads it.
    std::string writeFile(const std::string& name, const QByteArray& content) const {
        const auto path = tempDir() / name;
        QFile file(QString::fromStdString(path.string()));
        // An ASSERT cannot be used here, since it returns without a value and this function has to
        // return a string.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path.string();
    }

    // Asks the locator on every call, so after updateSecurityContext it shows the new
    // configuration. The list is a copy, and one taken earlier does not change.
    QList<QSslCertificate> trusted() const {
        return ServiceLocator::instance().get<QSslConfiguration>()->caCertificates();
    }

    // Kept as a member because tests call updateSecurityContext on it after wire has returned.
    std::unique_ptr<DependencyInjection> injection_;
};

TEST_F(DemoSettingsTest, TheProductBuildHasNeitherHostMapNorExtraRoot) {
    EXPECT_TRUE(MelvoraEnvironment::hostMap.empty());
    EXPECT_TRUE(MelvoraEnvironment::extraRootCertificate.empty());
    // Default device services must take over the build's settings, so a caller that sets neither
    // field gets what the build defines.
    const DeviceServices defaults;
    EXPECT_EQ(defaults.hostMap, MelvoraEnvironment::hostMap);
    EXPECT_EQ(defaults.extraRootCertificate, MelvoraEnvironment::extraRootCertificate);
}

TEST_F(DemoSettingsTest, EmptySettingsInstallNoMapAndTrustTheUsualRoots) {
    wire("", "");
    EXPECT_FALSE(ServiceLocator::instance().isRegistered<HostMap>());
    // The comparison covers the whole list including its order, so an extra certificate would fail
    // it as well as a missing one.
    EXPECT_EQ(trusted(), QSslConfiguration::defaultConfiguration().caCertificates());

    run(injection_->updateSecurityContext());
    EXPECT_EQ(trusted(), SecurityContextGenerator::pinnedAws().caCertificates())
        << "the recovery installs the pinned root and nothing else";
}

TEST_F(DemoSettingsTest, TheDemoRootIsTrustedBesideTheSystemRootsAndAfterTheRecovery) {
    const auto identity = testing::TestTlsIdentity::make("Melvora Demo Root");
    // A map entry has the form name=address:port. This test sends no request itself, so nothing
    // has to listen on the port.
    wire("api.melvora.test=127.0.0.1:47443", writeFile("root.pem", identity.root.toPem()));

    auto roots = trusted();
    EXPECT_TRUE(roots.contains(identity.root));
    for (const auto& systemRoot : QSslConfiguration::systemCaCertificates()) {
        ASSERT_TRUE(roots.contains(systemRoot)) << "the system roots stay trusted";
    }

    run(injection_->updateSecurityContext());
    roots = trusted();
    EXPECT_TRUE(roots.contains(identity.root)) << "the new context keeps the demo root";
    EXPECT_TRUE(roots.contains(SecurityContextGenerator::pinnedRoots().first()));
}

// One setting that cannot be used as a root certificate, together with the log text it should
// cause.
struct UnusableRoot {
    const char* file;
    // When false the file is never created, and the setting points to a path that does not exist.
    bool written;
    const char* content;
    // The start of the expected message; the full path of the file follows it directly.
    const char* logged;
};

class UnusableExtraRootTest : public DemoSettingsTest,
                              public ::testing::WithParamInterface<UnusableRoot> {};

// An unusable extra root does not stop the wiring: registration completes with the default roots,
// and the log is the only sign of the problem.
TEST_P(UnusableExtraRootTest, IsLoggedAndLeavesTheUsualRoots) {
    const UnusableRoot& root = GetParam();
    const std::string path =
        root.written ? writeFile(root.file, root.content) : (tempDir() / root.file).string();
    wire("", path);
    EXPECT_EQ(trusted(), QSslConfiguration::defaultConfiguration().caCertificates());
    EXPECT_NE(logText().find(root.logged + path), std::string::npos) << logText();
}

// One case for each way to fail: a file that cannot be opened, and one that opens but holds no PEM
// certificate.
INSTANTIATE_TEST_SUITE_P(
    Roots, UnusableExtraRootTest,
    ::testing::Values(
        UnusableRoot{"missing.pem", false, "", "The extra root certificate could not be read: "},
        UnusableRoot{"garbage.pem", true, "not a certificate\n",
                     "The extra root certificate is not PEM: "}));

TEST_F(DemoSettingsTest, AMalformedHostMapStopsTheWiringAtTheHttpStep) {
    DeviceServices device{std::make_shared<CountingMonitor>(), secrets, nullptr,
                          testing::fakeAudioPlayers()};
    // A name without "=address:port" is malformed. Unlike a bad extra root, which is only logged,
    // this ends the registration with an exception.
    device.hostMap = "api.melvora.test";
    DependencyInjection injection(ServiceLocator::instance(), directories(), std::move(device));
    EXPECT_THROW(run(injection.registerServices(), Advance::whenIdle), std::invalid_argument);
    EXPECT_FALSE(ServiceLocator::instance().isRegistered<HttpHelper>());
}

// The whole demo path: the API under its demo name, sent to this machine by the map, over
// TLS checked against the demo root for the original name.
TEST_F(DemoSettingsTest, TheApiIsReachedUnderItsDemoNameThroughTheMap) {
    const auto identity =
        testing::TestTlsIdentity::make("Melvora Demo Root", {"api.melvora.test"});
    // The server has to exist before the wiring, because the host map needs its port.
    testing::FakeApiServer api(identity);
    api.script("GET", "/players/data", {200, R"({"data":"demo"})"});
    wire("api.melvora.test=127.0.0.1:" + std::to_string(api.port()),
         writeFile("root.pem", identity.root.toPem()));

    const auto helper = ServiceLocator::instance().get<HttpHelper>();
    EXPECT_EQ(run(helper->get("/players/data")), R"({"data":"demo"})");
    ASSERT_EQ(api.requests().size(), 1u);
    // The Host header shows the original name, so the map changes only where the connection goes
    // and not the request. A missing header becomes an empty string and fails the comparison.
    EXPECT_EQ(api.requests()[0].header("host").value_or(""), "api.melvora.test");
}

}  // namespace
}  // namespace melvora
