#include <gtest/gtest.h>

#include "features/common/di/dependency_injection.hpp"
#include "melvora_core/domain_cubits/connectivity/connectivity_cubit.hpp"
#include "melvora_core/helpers/file_helper/file_helper.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"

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

    AvailableDirectories directories() const {
        const auto base = tempDir() / "Melvora";
        return AvailableDirectories(base, PlatformDirectories{tempDir() / "tmp", tempDir() / "support",
                                                              tempDir() / "docs", tempDir() / "support",
                                                              tempDir() / "downloads"});
    }
};

TEST_F(DependencyInjectionTest, RegistersTheCoreServicesInOrder) {
    auto monitor = std::make_shared<CountingMonitor>();
    auto& locator = ServiceLocator::instance();
    DependencyInjection injection(locator, directories(), monitor);
    run(injection.registerServices());

    const auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[INFO] [2026-01-05 09:00:00.000] ");
    EXPECT_NE(logText().find("\ndownloads: " + (tempDir() / "Melvora" / "downloads").string()),
              std::string::npos);

    EXPECT_EQ(locator.get<AvailableDirectories>()->baseFolder(), tempDir() / "Melvora");
    EXPECT_EQ(locator.get<FileHelper>(), locator.get<FileHelper>());
}

TEST_F(DependencyInjectionTest, ConnectivityHolderIsOneObjectThatChecksOnFirstLookup) {
    auto monitor = std::make_shared<CountingMonitor>();
    auto& locator = ServiceLocator::instance();
    DependencyInjection injection(locator, directories(), monitor);
    run(injection.registerServices());
    EXPECT_EQ(monitor->asked, 0) << "lazy: nothing built before the first lookup";

    auto cubit = locator.get<ConnectivityCubit>();
    drain();
    EXPECT_EQ(cubit, locator.get<ConnectivityCubit>());
    EXPECT_EQ(monitor->asked, 1);
    EXPECT_TRUE(cubit->isOnline());
}

}  // namespace
}  // namespace melvora
