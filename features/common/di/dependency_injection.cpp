/*
 * Fills the service locator with the program's services, from storage and HTTP up to the page
 * cubits. Most entries are recipes that run at the first lookup and pull in what they need in
 * turn: a cubit asks for its repository, this for its data sources, and these for a storage
 * bucket, the HTTP helper or the file helper. Order therefore matters mainly where something is
 * built at once, above all the audio handler, whose construction needs nearly everything
 * registered before it. The HTTP hooks and the splash cubit lead back into this object for token
 * refresh, content sync and download checks.
 */
#include "features/common/di/dependency_injection.hpp"

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <chrono>
#include <stdexcept>

#include "features/advertisements/data/datasources/announcement_local_datasource.hpp"
#include "features/advertisements/data/datasources/announcement_remote_datasource.hpp"
#include "features/advertisements/data/repositories/announcement_repository_impl.hpp"
#include "features/advertisements/domain/cubits/announcement_cubit.hpp"
#include "features/authentication/data/datasources/authentication_filesystem_datasource.hpp"
#include "features/authentication/data/datasources/authentication_local_datasource.hpp"
#include "features/authentication/data/datasources/authentication_remote_datasource.hpp"
#include "features/authentication/data/repositories/authentication_repository_impl.hpp"
#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "features/common/routes/melvora_router.hpp"
#include "features/common/routes/routes.hpp"
#include "features/config/data/datasources/auto_update_filesystem_datasource.hpp"
#include "features/config/data/datasources/auto_update_remote_datasource.hpp"
#include "features/config/data/repositories/auto_update_repository_implementation.hpp"
#include "features/config/domain/cubits/auto_update_cubit.hpp"
#include "features/download/data/datasources/download_filesystem_datasource.hpp"
#include "features/download/data/datasources/download_remote_datasource.hpp"
#include "features/download/data/repositories/download_repository_impl.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/events/data/datasources/event_local_datasource.hpp"
#include "features/events/data/datasources/event_remote_datasource.hpp"
#include "features/events/data/repositories/event_repository_impl.hpp"
#include "features/events/domain/cubits/event_cubit.hpp"
#include "features/feedback/data/datasources/feedback_remote_datasource.hpp"
#include "features/feedback/data/repositories/feedback_repository_implementation.hpp"
#include "features/feedback/domain/cubits/feedback_cubit.hpp"
#include "features/feedback/presentation/cubits/feedback_widget_cubit.hpp"
#include "features/player/data/datasources/mix_local_datasource.hpp"
#include "features/player/data/datasources/mix_remote_datasource.hpp"
#include "features/player/data/datasources/sequential_predictor_local_datasource.hpp"
#include "features/player/data/repositories/mix_repository_impl.hpp"
#include "features/player/data/repositories/sequential_predictor_repository_implementation.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/player/domain/cubits/mix_cubit.hpp"
#include "features/player/domain/cubits/sequential_predictor_cubit.hpp"
#include "features/player/domain/volume/volume_manager.hpp"
#include "features/player/presentation/cubits/library_page_cubit.hpp"
#include "features/player/presentation/cubits/player_page_cubit.hpp"
#include "features/sessions/data/datasources/session_local_datasource.hpp"
#include "features/sessions/data/datasources/session_remote_datasource.hpp"
#include "features/sessions/data/repositories/session_repository_impl.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "features/splash/presentation/cubits/splash_page_cubit.hpp"
#include "melvora_core/domain_cubits/connectivity/connectivity_cubit.hpp"
#include "melvora_core/environment/melvora_environment.hpp"
#include "melvora_core/failures/error_model.hpp"
#include "melvora_core/helpers/file_helper/file_helper.hpp"
#include "melvora_core/helpers/http_helper/host_map.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/helpers/http_helper/security_context_generator.hpp"
#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/audio/audio_player.hpp"
#include "platform/detach.hpp"
#include "platform/error_text.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

// The hooks and some recipes registered later keep a bare `this`, so the object has to live as
// long as they can be called.
DependencyInjection::DependencyInjection(ServiceLocator& locator, AvailableDirectories directories,
                                         DeviceServices device)
    : locator_(locator), directories_(std::move(directories)), device_(std::move(device)) {}

// Each step is awaited before the next begins, and an exception from one ends the sequence with
// the later services unregistered. Storage, HTTP, the file helper and the authentication,
// announcement, download and predictor recipes must come before `registerMix`, which builds
// objects from them at once. The session recipe may name services registered after it, because it
// runs only when a session cubit is looked up.
QCoro::Task<> DependencyInjection::registerServices() {
    co_await registerRequired();
    co_await registerBuckets();
    co_await registerHttp();
    co_await registerOtherHelpers();
    co_await registerAuthentication();
    co_await registerSession();
    co_await registerAnnouncement();
    co_await registerDownload();
    co_await registerSequentialPredictor();
    co_await registerMix();
    co_await registerEvents();
    co_await registerAutoUpdate();
    co_await registerPageCubits();
}

QCoro::Task<> DependencyInjection::registerRequired() {
    logger(directories_.toString());
    // Later steps read the directories from the locator, so this entry has to be there before the
    // file helper is made.
    locator_.registerSingleton<AvailableDirectories>(
        std::make_shared<AvailableDirectories>(directories_));
    // The first lookup also starts a connectivity check. It is detached, so the cubit is returned
    // without waiting for the result and its state may change shortly afterwards.
    locator_.registerLazySingleton<ConnectivityCubit>([monitor = device_.connectivityMonitor] {
        auto cubit = std::make_shared<ConnectivityCubit>(monitor);
        detach(cubit->checkConnectivity());
        return cubit;
    });
    // Several steps have nothing to await; the co_return makes them coroutines, so that they can
    // be awaited in one list with those that do.
    co_return;
}

QCoro::Task<> DependencyInjection::registerBuckets() {
    // One key for all five buckets: the first opening creates it, the others find it.
    auto keys = std::make_shared<BucketKeyProvider>(
        device_.secretStore, BucketKeyProvider::legacyKeyFileIn(directories_.baseFolder()));
    // The buckets are opened one after the other, which is what lets the first create the key
    // before the second looks for it. Opened side by side, they could each find no key.
    for (const char* name : bucketNames) {
        auto bucket =
            co_await SecureStorage::instance(directories_.secureStoragePath(), name, keys);
        // All buckets have the same type, so the name tells them apart. The names used in the
        // lookups below, such as "common" or "mix", have to be among `bucketNames`.
        locator_.registerSingleton<SecureStorage>(std::move(bucket), name);
    }
}

// Sets up the TLS configuration, the network client and the HTTP helper with its recovery hooks.
// `updateSecurityContext` may later replace the first two, this time starting from the pinned
// roots instead of the system's default configuration.
QCoro::Task<> DependencyInjection::registerHttp() {
    // The product trusts the system roots; a demo build adds its demo root to them.
    const QList<QSslCertificate> extra = extraRoots();
    locator_.registerSingleton<QSslConfiguration>(std::make_shared<QSslConfiguration>(
        extra.isEmpty() ? QSslConfiguration::defaultConfiguration()
                        : SecurityContextGenerator::withExtraRoots(extra)));
    // Registered only for a non-empty setting, so code that wants the map has to ask first whether
    // there is one.
    if (!device_.hostMap.empty()) {
        locator_.registerSingleton<HostMap>(
            std::make_shared<HostMap>(HostMap::fromSetting(device_.hostMap)));
    }
    locator_.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());
    // The hooks do their lookups when called, not here. That is why the token refresh can use the
    // authentication repository although it is registered after the helper.
    HttpHooks hooks;
    hooks.onRefreshToken = [this] { return refreshToken(); };
    hooks.onSuspendedApp = [this] { return suspendedApp(); };
    hooks.onUpdateSecurityContext = [this] { return updateSecurityContext(); };
    locator_.registerSingleton<HttpHelper>(std::make_shared<HttpHelper>(device_.apiBaseUrl, hooks));
    co_return;
}

// Makes the file helper and the router at once. The file helper takes its directories from the
// entry made by `registerRequired`.
QCoro::Task<> DependencyInjection::registerOtherHelpers() {
    locator_.registerSingleton<FileHelper>(
        std::make_shared<FileHelper>(*locator_.get<AvailableDirectories>()));
    locator_.registerSingleton<Router>(MelvoraRouter::buildRoutes(locator_));
    co_return;
}

// The recipes only run on lookup, so their order within this method is free. Asking for the cubit
// builds the repository, which builds the remote, local and file system sources.
QCoro::Task<> DependencyInjection::registerAuthentication() {
    auto& locator = locator_;
    // The "common" bucket is shared with the announcements, so a key stored by one must not be
    // reused by the other.
    locator.registerLazySingleton<AuthenticationLocalDataSource>([&locator] {
        return std::make_shared<AuthenticationLocalDataSource>(
            locator.get<SecureStorage>("common"));
    });
    locator.registerLazySingleton<AuthenticationRemoteDatasource>([&locator] {
        return std::make_shared<AuthenticationRemoteDatasource>(locator.get<HttpHelper>());
    });
    locator.registerLazySingleton<AuthenticationFilesystemDatasource>([&locator] {
        return std::make_shared<AuthenticationFilesystemDatasource>(locator.get<FileHelper>());
    });
    // Registered under the interface, which is also the type to look up. The token hooks and the
    // authentication cubit thus share one repository.
    locator.registerLazySingleton<AuthenticationRepository>([&locator] {
        return std::make_shared<AuthenticationRepositoryImpl>(
            locator.get<AuthenticationRemoteDatasource>(),
            locator.get<AuthenticationLocalDataSource>(),
            locator.get<AuthenticationFilesystemDatasource>(),
            *locator.get<AvailableDirectories>());
    });
    // One instance serves the audio handler and the splash cubit, so both see the same
    // authentication state.
    locator.registerLazySingleton<AuthenticationCubit>([&locator] {
        return std::make_shared<AuthenticationCubit>(locator.get<AuthenticationRepository>(),
                                                     *locator.get<AvailableDirectories>());
    });
    co_return;
}

// Registers the session chain. Nothing here is built yet, which matters because the session cubit
// depends on services that later steps register.
QCoro::Task<> DependencyInjection::registerSession() {
    auto& locator = locator_;
    locator.registerLazySingleton<SessionLocalDatasource>([&locator] {
        return std::make_shared<SessionLocalDatasource>(locator.get<SecureStorage>("session"));
    });
    locator.registerLazySingleton<SessionRemoteDatasource>([&locator] {
        return std::make_shared<SessionRemoteDatasource>(locator.get<HttpHelper>());
    });
    locator.registerLazySingleton<SessionRepository>([&locator] {
        return std::make_shared<SessionRepositoryImpl>(locator.get<SessionLocalDatasource>(),
                                                       locator.get<SessionRemoteDatasource>());
    });
    // The first lookup must come after `registerMix` and `registerAutoUpdate`, which supply the
    // volume manager and the update cubit used here.
    locator.registerLazySingleton<SessionCubit>([this, &locator] {
        auto autoUpdate = locator.get<AutoUpdateCubit>();
        auto cubit = std::make_shared<SessionCubit>(
            locator.get<SessionRepository>(), locator.get<VolumeManager>(),
            [autoUpdate] { return autoUpdate->initialize(); });
        // Remembered for `deleteToken`, which can then cancel the timer of an existing session
        // cubit without creating one.
        sessionCubit_ = cubit;
        return cubit;
    });
    co_return;
}

// Registers the announcement chain. Its local source uses the same "common" bucket as the
// authentication.
QCoro::Task<> DependencyInjection::registerAnnouncement() {
    auto& locator = locator_;
    locator.registerLazySingleton<AnnouncementLocalDatasource>([&locator] {
        return std::make_shared<AnnouncementLocalDatasource>(locator.get<SecureStorage>("common"));
    });
    locator.registerLazySingleton<AnnouncementRemoteDatasource>([&locator] {
        return std::make_shared<AnnouncementRemoteDatasource>(locator.get<HttpHelper>());
    });
    locator.registerLazySingleton<AnnouncementRepository>([&locator] {
        return std::make_shared<AnnouncementRepositoryImpl>(
            locator.get<AnnouncementLocalDatasource>(),
            locator.get<AnnouncementRemoteDatasource>());
    });
    // It must stay a single instance: the audio handler listens to the advert stream of the very
    // cubit that `syncAllContent` later syncs and initialises.
    locator.registerLazySingleton<AnnouncementCubit>([&locator] {
        return std::make_shared<AnnouncementCubit>(locator.get<AnnouncementRepository>());
    });
    co_return;
}

// Registers the download chain, which fetches through the network client directly and not through
// the HTTP helper as the other remote sources here do.
QCoro::Task<> DependencyInjection::registerDownload() {
    auto& locator = locator_;
    locator.registerLazySingleton<DownloadRemoteDatasource>([&locator] {
        // The client and context are looked up per request: a security-context update
        // replaces both.
        return std::make_shared<DownloadRemoteDatasource>(
            [&locator] { return locator.get<QNetworkAccessManager>(); },
            [&locator] { return locator.get<QSslConfiguration>(); });
    });
    locator.registerLazySingleton<DownloadFilesystemDatasource>([&locator] {
        return std::make_shared<DownloadFilesystemDatasource>(locator.get<FileHelper>());
    });
    locator.registerLazySingleton<DownloadRepository>([&locator] {
        return std::make_shared<DownloadRepositoryImpl>(
            locator.get<DownloadRemoteDatasource>(), locator.get<DownloadFilesystemDatasource>());
    });
    // Shared by the audio handler and by the two methods that start downloads, so that they work
    // with one download state.
    locator.registerLazySingleton<DownloadCubit>(
        [&locator] { return std::make_shared<DownloadCubit>(locator.get<DownloadRepository>()); });
    co_return;
}

// Registers the chain that predicts the playing order and keeps its data in the "history" bucket.
QCoro::Task<> DependencyInjection::registerSequentialPredictor() {
    auto& locator = locator_;
    locator.registerLazySingleton<SequentialPredictorLocalDatasource>([&locator] {
        return std::make_shared<SequentialPredictorLocalDatasource>(
            locator.get<SecureStorage>("history"));
    });
    locator.registerLazySingleton<SequentialPredictorRepository>([&locator] {
        return std::make_shared<SequentialPredictorRepositoryImplementation>(
            locator.get<SequentialPredictorLocalDatasource>());
    });
    // Look it up as `ReproductionAlgorithmCubit`: the concrete class is not registered under its
    // own name. Another algorithm can take its place here without a change to the code that uses
    // it.
    locator.registerLazySingleton<ReproductionAlgorithmCubit>([&locator] {
        return std::make_shared<SequentialPredictorCubit>(
            locator.get<SequentialPredictorRepository>());
    });
    co_return;
}

// Registers the mix and feedback chains and then builds the audio handler. Unlike the other
// feature steps it does real work at once, so it can take time and can fail.
QCoro::Task<> DependencyInjection::registerMix() {
    auto& locator = locator_;
    // Registered only when the device services bring one. The session cubit looks it up when it is
    // first built.
    if (device_.volumeManager) {
        locator.registerSingleton<VolumeManager>(device_.volumeManager);
    }
    locator.registerLazySingleton<MixLocalDatasource>([&locator] {
        return std::make_shared<MixLocalDatasource>(locator.get<SecureStorage>("mix"));
    });
    locator.registerLazySingleton<MixRemoteDatasource>(
        [&locator] { return std::make_shared<MixRemoteDatasource>(locator.get<HttpHelper>()); });
    locator.registerLazySingleton<MixRepository>([&locator] {
        return std::make_shared<MixRepositoryImpl>(locator.get<MixLocalDatasource>(),
                                                   locator.get<MixRemoteDatasource>());
    });
    locator.registerLazySingleton<FeedbackRemoteDatasource>([&locator] {
        return std::make_shared<FeedbackRemoteDatasource>(locator.get<HttpHelper>());
    });
    locator.registerLazySingleton<FeedbackRepository>([&locator] {
        return std::make_shared<FeedbackRepositoryImplementation>(
            locator.get<FeedbackRemoteDatasource>());
    });
    // A factory gives a new cubit at each lookup, so two feedback widgets do not share state; the
    // repository below them is still one and the same.
    locator.registerFactory<FeedbackCubit>(
        [&locator] { return std::make_shared<FeedbackCubit>(locator.get<FeedbackRepository>()); });
    // Each widget cubit gets a feedback cubit of its own, since the inner lookup goes to a factory
    // as well.
    locator.registerFactory<FeedbackWidgetCubit>(
        [&locator] { return std::make_shared<FeedbackWidgetCubit>(locator.get<FeedbackCubit>()); });
    locator.registerLazySingleton<MixCubit>(
        [&locator] { return std::make_shared<MixCubit>(locator.get<MixRepository>()); });
    // Checked before anything is built, so that a wiring without audio ends the start with a clear
    // message and not with the call of an empty function.
    if (!device_.audioPlayerFactory) {
        throw std::logic_error("No audio player was given to the wiring");
    }
    // Each lookup makes another player. The one that plays belongs to the audio handler and cannot
    // be fetched again from here.
    locator.registerFactory<AudioPlayer>(device_.audioPlayerFactory);
    locator.registerFactory<ConcatenatingPlaylist>(
        [] { return std::make_shared<ConcatenatingPlaylist>(); });
    // Building the handler brings the announcement, authentication, download and predictor
    // chains into being; registration waits until playback is ready.
    auto adverts = locator.get<AnnouncementCubit>()->scheduledAdvertStream();
    // The player and the playlist come from factories, so these two are new objects for the
    // handler alone; the cubits are the shared instances other code gets too.
    auto player = locator.get<AudioPlayer>();
    auto authentication = locator.get<AuthenticationCubit>();
    auto predictor = locator.get<ReproductionAlgorithmCubit>();
    auto playlist = locator.get<ConcatenatingPlaylist>();
    auto downloads = locator.get<DownloadCubit>();
    // The entry appears only after the await has finished. Until then `stopPlayback` finds no
    // handler and does nothing, so a token failure during the start can still pass through it.
    locator.registerSingleton<MVAudioHandler>(co_await MVAudioHandler::initAudioService(
        std::move(authentication), std::move(downloads), std::move(player), std::move(playlist),
        std::move(predictor), std::move(adverts)));
}

// Registers the event chain, with the "events" bucket as local store and the HTTP helper for the
// server side. It is not needed by the audio handler and can therefore follow it.
QCoro::Task<> DependencyInjection::registerEvents() {
    auto& locator = locator_;
    locator.registerLazySingleton<EventLocalDatasource>([&locator] {
        return std::make_shared<EventLocalDatasource>(locator.get<SecureStorage>("events"));
    });
    locator.registerLazySingleton<EventRemoteDatasource>(
        [&locator] { return std::make_shared<EventRemoteDatasource>(locator.get<HttpHelper>()); });
    locator.registerLazySingleton<EventRepository>([&locator] {
        return std::make_shared<EventRepositoryImpl>(locator.get<EventLocalDatasource>(),
                                                     locator.get<EventRemoteDatasource>());
    });
    // A single cubit for the program, so events from different places go through the same
    // repository.
    locator.registerLazySingleton<EventCubit>(
        [&locator] { return std::make_shared<EventCubit>(locator.get<EventRepository>()); });
    co_return;
}

// Registers the update chain. Its cubit is needed by the session and splash cubits, which are
// looked up only after registration.
QCoro::Task<> DependencyInjection::registerAutoUpdate() {
    auto& locator = locator_;
    locator.registerLazySingleton<AutoUpdateFilesystemDatasource>([&locator] {
        return std::make_shared<AutoUpdateFilesystemDatasource>(locator.get<FileHelper>());
    });
    locator.registerLazySingleton<AutoUpdateRemoteDatasource>([&locator] {
        return std::make_shared<AutoUpdateRemoteDatasource>(locator.get<HttpHelper>());
    });
    locator.registerLazySingleton<AutoUpdateRepository>([&locator] {
        return std::make_shared<AutoUpdateRepositoryImplementation>(
            locator.get<AutoUpdateRemoteDatasource>(),
            locator.get<AutoUpdateFilesystemDatasource>());
    });
    // Has to be a single instance, because the session cubit's callback initialises the same cubit
    // that the splash cubit receives.
    locator.registerLazySingleton<AutoUpdateCubit>([&locator] {
        return std::make_shared<AutoUpdateCubit>(
            locator.get<AutoUpdateRepository>(),
            locator.get<AvailableDirectories>()->supportDirectory());
    });
    co_return;
}

// Registers the page cubits as factories: a page that opens again gets a fresh cubit, while the
// services behind it keep their state.
QCoro::Task<> DependencyInjection::registerPageCubits() {
    auto& locator = locator_;
    // Looking this up also builds the shared cubits that do not exist yet, among them the session
    // cubit, so it belongs after the last registration step.
    locator.registerFactory<SplashPageCubit>([this, &locator] {
        return std::make_shared<SplashPageCubit>(
            locator.get<AnnouncementCubit>(), locator.get<AuthenticationCubit>(),
            locator.get<AutoUpdateCubit>(), locator.get<MVAudioHandler>(), locator.get<MixCubit>(),
            locator.get<ReproductionAlgorithmCubit>(), locator.get<SessionCubit>(),
            [this](bool silentFail) { return syncAllContent(silentFail); },
            [this] { return checkDownloads(); });
    });
    // The page's dependencies are collected from the locator at each lookup, so the services they
    // name have to be registered by then.
    locator.registerFactory<PlayerPageCubit>([&locator] {
        return std::make_shared<PlayerPageCubit>(
            PlayerPageCubit::Dependencies::fromLocator(locator));
    });
    locator.registerFactory<LibraryPageCubit>([&locator] {
        return std::make_shared<LibraryPageCubit>(
            LibraryPageCubit::Dependencies::fromLocator(locator));
    });
    co_return;
}

}  // namespace melvora
