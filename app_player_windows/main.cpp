// The player's entry point: logger, error reporting, service wiring, then the window.

#include <QApplication>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "app_player_windows/player_app.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "features/common/di/dependency_injection.hpp"
#include "features/common/error_guard.hpp"
#include "features/common/routes/routes.hpp"
#include "features/l10n/app_localizations.hpp"
#include "features/player/data/volume/system_volume_manager.hpp"
#include "melvora_core/environment/base_folder.hpp"
#include "melvora_core/environment/melvora_environment.hpp"
#include "melvora_core/helpers/file_helper/available_directories.hpp"
#include "melvora_core/helpers/http_helper/host_map.hpp"
#include "melvora_core/helpers/http_helper/security_context_generator.hpp"
#include "melvora_core/helpers/secure_storage/keychain_secret_store.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/allocator.hpp"
#include "platform/audio/mpv_audio_player.hpp"
#include "platform/connectivity/connectivity_monitor.hpp"
#include "platform/debug_log.hpp"
#include "platform/detach.hpp"
#include "platform/error_reporting/error_reporting_client.hpp"
#include "platform/error_text.hpp"
#include "platform/paths.hpp"
#include "platform/router/router.hpp"
#include "platform/service_locator.hpp"
#include "platform/system_clock.hpp"
#include "platform/uncaught_error.hpp"
#include "platform/volume/system_volume_control.hpp"

namespace {

using namespace melvora;

// Streamed songs are checked against the roots the API client trusts (the system's, the
// pinned one and a demo build's extra root), written as one PEM file for mpv. Empty when it
// cannot be written: mpv then checks against the system's roots alone. Each root is written
// once: mpv parses the whole file again for every stream it opens.
std::string writeStreamRoots(const std::filesystem::path& baseFolder) {
    try {
        QList<QSslCertificate> roots =
            SecurityContextGenerator::systemRoots() + SecurityContextGenerator::pinnedRoots();
        if (!MelvoraEnvironment::extraRootCertificate.empty()) {
            roots += QSslCertificate::fromPath(
                QString::fromUtf8(MelvoraEnvironment::extraRootCertificate.data(),
                                  static_cast<qsizetype>(
                                      MelvoraEnvironment::extraRootCertificate.size())),
                QSsl::Pem);
        }
        roots = SecurityContextGenerator::withoutDuplicates(roots);
        const std::filesystem::path path = baseFolder / "tls" / "stream_roots.pem";
        std::filesystem::create_directories(path.parent_path());
        QSaveFile file(QString::fromStdString(pathToUtf8(path)));
        if (!file.open(QIODevice::WriteOnly)) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        for (const QSslCertificate& root : roots) {
            file.write(root.toPem());
        }
        if (!file.commit()) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        return pathToUtf8(path);
    } catch (...) {
        logger("The roots for streamed songs could not be written: " +
                   errorText(std::current_exception()),
               LogLevel::warning);
        return {};
    }
}

MpvAudioPlayer::Options audioOptions(const std::string& tlsCaFile) {
    MpvAudioPlayer::Options options;
    options.tlsCaFile = tlsCaFile;
    // Streams follow the host map of a demo build, as the HTTP client does; the product
    // registers none and its URLs go to mpv untouched.
    options.mapUrl = [](const std::string& url) {
        QNetworkRequest request(QUrl(QString::fromStdString(url)));
        const QUrl original = request.url();
        applyRegisteredHostMap(request);
        return request.url() == original ? url : request.url().toString().toStdString();
    };
    return options;
}

QCoro::Task<> start(std::shared_ptr<PlayerApp> window) {
    ServiceLocator& locator = ServiceLocator::instance();
    try {
        co_await initializeLogger(melvoraBaseFolder());
    } catch (...) {
        debugLog("Error initializing logger: " + errorText(std::current_exception()));
    }
    try {
        ErrorReportingClient::instance().init(std::string(MelvoraEnvironment::errorReportingDsn),
                                              std::string(MelvoraEnvironment::appVersion));
    } catch (...) {
        logger("Initializing error reporting failed: " + errorText(std::current_exception()),
               LogLevel::error);
    }
    std::exception_ptr wiringFailure;
    try {
        auto volumeManager = std::make_shared<SystemVolumeManager>(makeSystemVolumeControl());
        AvailableDirectories directories =
            co_await DesktopAvailableDirectories::instance(melvoraBaseFolder());
        const std::string streamRoots = writeStreamRoots(melvoraBaseFolder());
        // The wiring object lives as long as the process: the HTTP hooks are bound to it.
        auto injection = std::make_shared<DependencyInjection>(
            locator, std::move(directories),
            DeviceServices{std::make_shared<QtConnectivityMonitor>(),
                           std::make_shared<KeychainSecretStore>(), std::move(volumeManager),
                           [streamRoots] {
                               return std::make_shared<MpvAudioPlayer>(audioOptions(streamRoots));
                           }});
        locator.registerSingleton<DependencyInjection>(injection);
        co_await injection->registerServices();
    } catch (...) {
        wiringFailure = std::current_exception();
        logger("Error initializing dependencies: " + errorText(wiringFailure), LogLevel::error);
    }
    // Step 6: the window follows the router when the wiring got that far.
    if (locator.isRegistered<Router>()) {
        auto router = locator.get<Router>();
        window->attach(router);
        router->start();
    } else if (wiringFailure) {
        // No page can open without the wiring: the window says why (the buckets' key
        // unreadable without a secret store, say) instead of staying blank.
        reportUncaughtError(wiringFailure, StackTrace::current());
    }
    window->show();
}

}  // namespace

int main(int argc, char* argv[]) {
    tuneAllocator();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Melvora");
    // The shipped fonts and dark theme, and the texts of the system's language.
    MelvoraTheme::apply(app);
    AppLocalizations::installForSystem();

    ServiceLocator& locator = ServiceLocator::instance();
    locator.registerSingleton<Clock>(std::make_shared<SystemClock>());

    auto window = std::make_shared<PlayerApp>();
    ErrorGuard guard(locator, ErrorReportingClient::instance(), [window](const ErrorModel& model) {
        logger(model.log(), LogLevel::error);
        if (ServiceLocator::instance().isRegistered<Router>()) {
            navigateTo(Routes::error, model);
        } else {
            window->showError(model);
        }
        window->show();
    });
    guard.install();

    detach(start(window));
    const int exitCode = QApplication::exec();
    // Services hold Qt objects: release them while the application still exists.
    window->close();
    locator.reset();
    return exitCode;
}
