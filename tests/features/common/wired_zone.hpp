#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "features/common/di/dependency_injection.hpp"
#include "features/common/test_wiring.hpp"
#include "melvora_core/helpers/http_helper/host_map.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "platform/router/router.hpp"
#include "platform/service_locator.hpp"
#include "support/blank_router.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_file_host.hpp"
#include "support/fake_volume_manager.hpp"
#include "support/fake_zone.hpp"
#include "support/paced_clock.hpp"

namespace melvora::testing {

// The whole program wired over folders below `root` and signed in to a zone that a fake API
// and a fake file host serve over HTTPS (both trusted, the file hosts reached through the
// host map). Audio plays on fake players by the virtual clock; the router has empty pages.
// For tests and benchmarks of the program as a whole; needs the registered VirtualClock.
class WiredZone {
public:
    static constexpr const char* playerData =
        R"({"data":{"player_id":7,"account_id":"a1","brand_name":"Brand",)"
        R"("shop_name":"Corner Shop","permissions":["skip_song","pause_song"],)"
        R"("suspended":false,"connection_days":[],"excluded_warnings":[]}})";

    static QByteArray sessionAnswer(bool updateRadios = false) {
        return QByteArray(R"({"data":{"uuid":"srv-1","server_time":"2026-01-05T08:00:00Z",)") +
               R"("update_radios":)" + (updateRadios ? "true" : "false") +
               R"(,"update_app_version":false,"send_logs":false,"reset_app":false,)"
               R"("set_volume":null}})";
    }

    // `audioPlayers` makes the program's audio players (fake ones by default).
    WiredZone(VirtualClock& clock, const std::filesystem::path& root,
              FakeZone served = FakeZone::standard(),
              std::function<std::shared_ptr<AudioPlayer>()> audioPlayers = fakeAudioPlayers())
        : zone(std::move(served)), clock_(clock) {
        api = std::make_unique<FakeApiServer>(apiIdentity());
        zone.install(*api);
        zone.serveFiles(*files);
        token = jwtWithSubject("zone-7");
        api->script("POST", "/auth/player",
                    {200, QByteArray::fromStdString(R"({"token":")" + token + R"("})")});
        api->script("GET", "/players/data", {200, playerData});
        api->script("POST", "/sessions", {200, sessionAnswer()});
        api->scriptPrefix("PUT", "/sessions/", {200, sessionAnswer()});
        api->script("POST", "/players/events", {200, "{}"});

        injection = makeTestWiring(root, volume, api->baseUrl().toString().toStdString(),
                                   std::move(audioPlayers));
        PacedClock(clock_).run(injection->registerServices());

        auto& locator = ServiceLocator::instance();
        locator.setAllowReassignment(true);
        QSslConfiguration trusting = files->identity().trustingConfiguration();
        auto roots = trusting.caCertificates();
        roots.append(apiIdentity().root);
        trusting.setCaCertificates(roots);
        locator.registerSingleton<QSslConfiguration>(std::make_shared<QSslConfiguration>(trusting));
        locator.registerSingleton<HostMap>(std::make_shared<HostMap>(files->hostMap()));
        router = makeBlankRouter("/");
        locator.registerSingleton<Router>(router);
        locator.setAllowReassignment(false);
        PacedClock(clock_).run(
            ServiceLocator::instance().get<SecureStorage>("common")->set("token", token));
    }

    // The identity of the API server, made once per process (making one costs a key pair)
    // and kept to its end, past the application object that its certificates need.
    static const TestTlsIdentity& apiIdentity() {
        static const TestTlsIdentity& identity = *new TestTlsIdentity(TestTlsIdentity::make());
        return identity;
    }

    FakeZone zone;
    std::unique_ptr<FakeFileHost> files = std::make_unique<FakeFileHost>();
    std::unique_ptr<FakeApiServer> api;
    std::shared_ptr<FakeVolumeManager> volume = std::make_shared<FakeVolumeManager>();
    std::unique_ptr<DependencyInjection> injection;
    std::shared_ptr<Router> router;
    std::string token;

private:
    VirtualClock& clock_;
};

}  // namespace melvora::testing
