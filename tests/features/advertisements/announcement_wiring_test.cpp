// The announcement services as the wiring builds them.

#include <gtest/gtest.h>

#include "features/advertisements/data/datasources/announcement_local_datasource.hpp"
#include "features/advertisements/data/datasources/announcement_remote_datasource.hpp"
#include "features/advertisements/domain/repositories/announcement_repository.hpp"
#include "features/authentication/data/datasources/authentication_local_datasource.hpp"
#include "features/common/di/dependency_injection.hpp"
#include "features/common/test_wiring.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "platform/connectivity/connectivity_monitor.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_api_server.hpp"
#include "support/in_memory_secret_store.hpp"

namespace melvora {
namespace {

// Each test registers the services anew into the process-wide locator, with the API address
// pointing at the fake server, and then looks them up by type just as other code would.
class AnnouncementWiringTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        injection =
            testing::makeTestWiring(tempDir(), nullptr, server.baseUrl().toString().toStdString());
        run(injection->registerServices(), Advance::whenIdle);
    }

    static ServiceLocator& locator() { return ServiceLocator::instance(); }

    // Declared before the wiring because members are destroyed in reverse order: the wiring is
    // released while the server still exists.
    testing::FakeApiServer server;
    std::unique_ptr<DependencyInjection> injection;
};

TEST_F(AnnouncementWiringTest, OneRepositoryOverTheCommonBucketAndTheApi) {
    auto repository = locator().get<AnnouncementRepository>();
    // The lookups are compared as returned, so equality means one shared instance and not two
    // instances with the same content.
    EXPECT_EQ(repository, locator().get<AnnouncementRepository>());
    EXPECT_EQ(locator().get<AnnouncementLocalDatasource>(),
              locator().get<AnnouncementLocalDatasource>());
    EXPECT_EQ(locator().get<AnnouncementRemoteDatasource>(),
              locator().get<AnnouncementRemoteDatasource>());

    // An answer without announcements gives an empty list, yet its body is still written,
    // character for character, to the "common" bucket under "announcements". The single request
    // shows that neither the lookups nor the fetch cause further traffic.
    server.script("GET", "/players/announcements", {200, R"({"data":[]})"});
    EXPECT_TRUE(run(repository->fetch()).empty());
    EXPECT_EQ(run(locator().get<SecureStorage>("common")->get("announcements")), R"({"data":[]})");
    EXPECT_EQ(server.requestsTo("GET", "/players/announcements").size(), 1u);
}

}  // namespace
}  // namespace melvora
