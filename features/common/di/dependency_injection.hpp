#pragma once

#include <QtCore/qcontainerfwd.h>
#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "melvora_core/environment/melvora_environment.hpp"
#include "melvora_core/helpers/file_helper/available_directories.hpp"

class QSslCertificate;

namespace melvora {

class ServiceLocator;
class ConnectivityMonitor;
class SecretStore;
class VolumeManager;
class SessionCubit;
class AudioPlayer;

// The operating-system facilities the services are built on; tests pass their own.
struct DeviceServices {
    std::shared_ptr<ConnectivityMonitor> connectivityMonitor;
    std::shared_ptr<SecretStore> secretStore;  // protected storage of the bucket key
    // The system volume reader; registered only when given.
    std::shared_ptr<VolumeManager> volumeManager = nullptr;
    // Makes a new audio player at every call (the real back end in the program, a fake
    // one in tests). Required.
    std::function<std::shared_ptr<AudioPlayer>()> audioPlayerFactory = nullptr;
    // The API the services speak to: the build's setting, unless a test or the demo
    // points elsewhere.
    std::string apiBaseUrl = std::string(MelvoraEnvironment::apiBaseUrl);
    // Demo builds only, empty in the product: "host=address:port;..." sends those host names
    // to this machine (TLS still checks the original names), and the path of a PEM root
    // certificate trusted besides the usual roots.
    std::string hostMap = std::string(MelvoraEnvironment::hostMap);
    std::string extraRootCertificate = std::string(MelvoraEnvironment::extraRootCertificate);
};

// The composition root: builds every long-lived service and registers it in the locator,
// step by step in a fixed order, each step awaited before the next.
class DependencyInjection {
public:
    // The five buckets, opened and registered in this order.
    static constexpr const char* bucketNames[] = {"common", "session", "mix", "events", "history"};

    DependencyInjection(ServiceLocator& locator, AvailableDirectories directories,
                        DeviceServices device);

    // Throws what a step throws; the registrations made before it stay.
    QCoro::Task<> registerServices();

    // Recovery hooks of the HTTP helper.
    // Installs the pinned root (and the demo build's extra root) and a new HTTP client; never
    // throws.
    QCoro::Task<> updateSecurityContext();
    // A 402 answer: stops playback and shows the "Suspended player" error page.
    QCoro::Task<> suspendedApp();
    // A 401 answer: renews the token; on failure deletes it and passes the failure on.
    QCoro::Task<std::string> refreshToken();
    // Removes the stored token, stops playback and the session heartbeat, and returns to the splash
    // screen, which opens the PIN page.
    QCoro::Task<> deleteToken();

    // The full content sync: programme, advert schedules, downloads and song chooser. Goes
    // to the splash screen when the current mix changed. A failure is passed on when
    // `silentFail` is false and logged otherwise. Returns at once while a sync or a download
    // check runs.
    QCoro::Task<> syncAllContent(bool silentFail = true);
    // Starts the downloads of what the stored programme and adverts need. Never throws;
    // returns at once while a sync or another check runs.
    QCoro::Task<> checkDownloads();

private:
    QCoro::Task<> registerRequired();
    QCoro::Task<> registerBuckets();
    QCoro::Task<> registerHttp();
    QCoro::Task<> registerOtherHelpers();
    QCoro::Task<> registerAuthentication();
    QCoro::Task<> registerSession();
    QCoro::Task<> registerAnnouncement();
    QCoro::Task<> registerDownload();
    QCoro::Task<> registerSequentialPredictor();
    QCoro::Task<> registerMix();
    QCoro::Task<> registerEvents();
    QCoro::Task<> registerAutoUpdate();
    QCoro::Task<> registerPageCubits();
    QCoro::Task<> stopPlayback();
    // The certificates of `extraRootCertificate`, read at every call; none when the setting
    // is empty or the file cannot be read (logged).
    QList<QSslCertificate> extraRoots() const;

    ServiceLocator& locator_;
    AvailableDirectories directories_;
    DeviceServices device_;
    // The session holder once built: only a built one can have a heartbeat to stop.
    std::weak_ptr<SessionCubit> sessionCubit_;
    // Shared by the sync and the download check: while either runs, both return at once.
    bool syncInProgress_ = false;
};

}  // namespace melvora
