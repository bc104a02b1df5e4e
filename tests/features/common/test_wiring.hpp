#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <QByteArray>

#include "features/common/di/dependency_injection.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "platform/connectivity/connectivity_monitor.hpp"
#include "platform/service_locator.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_audio_player.hpp"
#include "support/in_memory_secret_store.hpp"

namespace melvora::testing {

// A connectivity back end that never knows (the holder then reports online).
class UnknownConnectivityMonitor : public ConnectivityMonitor {
public:
    QCoro::Task<ConnectionKind> currentConnection() override { co_return ConnectionKind::unknown; }
};

// A token the API would hand out: a JWT whose "sub" claim is `subject` (not signed).
inline std::string jwtWithSubject(const std::string& subject) {
    auto part = [](const QByteArray& json) {
        return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    };
    return part(R"({"alg":"HS256","typ":"JWT"})") + "." +
           part(QByteArray::fromStdString(R"({"sub":")" + subject + R"("})")) + ".c2ln";
}

// Audio players that play by the test clock.
inline std::function<std::shared_ptr<AudioPlayer>()> fakeAudioPlayers() {
    return [] { return std::make_shared<FakeAudioPlayer>(); };
}

// The program's wiring over folders below `root`, with secrets in memory and fake audio
// players (or those `audioPlayers` makes); not yet run (registration waits on the clock: run it
// with Advance::whenIdle).
inline std::unique_ptr<DependencyInjection> makeTestWiring(
    const std::filesystem::path& root, std::shared_ptr<VolumeManager> volumeManager = nullptr,
    std::string apiBaseUrl = {},
    std::function<std::shared_ptr<AudioPlayer>()> audioPlayers = fakeAudioPlayers()) {
    DeviceServices device{std::make_shared<UnknownConnectivityMonitor>(),
                          std::make_shared<InMemorySecretStore>(), std::move(volumeManager),
                          std::move(audioPlayers)};
    if (!apiBaseUrl.empty()) {
        device.apiBaseUrl = std::move(apiBaseUrl);
    }
    return std::make_unique<DependencyInjection>(
        ServiceLocator::instance(),
        AvailableDirectories(root / "Melvora",
                             PlatformDirectories{root / "tmp", root / "support", root / "docs",
                                                 root / "support", root / "downloads"}),
        std::move(device));
}

}  // namespace melvora::testing
