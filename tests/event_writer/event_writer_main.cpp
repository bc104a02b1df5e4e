// Child process of the event tests: a player that reports song plays while the server is
// out of reach, killed at random moments.
//
//   event_writer push <bucket folder> <key text> <API base URL> <first song id> <count>
//       Registers a session (which fails without a server), then pushes song plays with the
//       song ids first, first + 1, ... (count of them), printing each id on its own line once
//       its push has returned. Then waits until killed, still trying to deliver.

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <qcoro/qcorotask.h>

#include "features/events/data/datasources/event_local_datasource.hpp"
#include "features/events/data/datasources/event_remote_datasource.hpp"
#include "features/events/data/repositories/event_repository_impl.hpp"
#include "features/events/domain/cubits/event_cubit.hpp"
#include "features/events/domain/utils/event_push.hpp"
#include "features/sessions/data/datasources/session_local_datasource.hpp"
#include "features/sessions/data/datasources/session_remote_datasource.hpp"
#include "features/sessions/data/repositories/session_repository_impl.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"
#include "platform/service_locator.hpp"
#include "platform/system_clock.hpp"
#include "support/fake_volume_manager.hpp"
#include "support/in_memory_secret_store.hpp"
#include "support/run_to_end.hpp"

namespace {

using namespace melvora;

using testing::runToEnd;

int push(const std::filesystem::path& folder, const std::string& keyText,
         const std::string& baseUrl, long long first, long long count) {
    runToEnd(initializeLogger(folder.parent_path()));
    auto& locator = ServiceLocator::instance();
    locator.registerSingleton<QSslConfiguration>(
        std::make_shared<QSslConfiguration>(QSslConfiguration::defaultConfiguration()));
    locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());
    auto secrets = std::make_shared<testing::InMemorySecretStore>();
    secrets->secrets[std::string(BucketKeyProvider::secretName)] = keyText;
    auto keys = std::make_shared<BucketKeyProvider>(secrets, folder / "no-legacy-key-file");
    auto events = runToEnd(SecureStorage::instance(folder, "events", keys));
    auto sessions = runToEnd(SecureStorage::instance(folder, "session", keys));
    auto http = std::make_shared<HttpHelper>(baseUrl, HttpHooks{});

    auto sessionCubit = std::make_shared<SessionCubit>(
        std::make_shared<SessionRepositoryImpl>(std::make_shared<SessionLocalDatasource>(sessions),
                                                std::make_shared<SessionRemoteDatasource>(http)),
        std::make_shared<testing::FakeVolumeManager>(), []() -> QCoro::Task<> { co_return; });
    locator.registerSingleton<SessionCubit>(sessionCubit);
    runToEnd(sessionCubit->init());

    auto repository =
        std::make_shared<EventRepositoryImpl>(std::make_shared<EventLocalDatasource>(events),
                                              std::make_shared<EventRemoteDatasource>(http));
    locator.registerSingleton<EventCubit>(std::make_shared<EventCubit>(repository));

    for (long long id = first; id < first + count; ++id) {
        // Acknowledged as soon as the push returns: the producer learns nothing more.
        EventPush::playbackSong("song " + std::to_string(id), 1, id);
        std::printf("%lld\n", id);
        std::fflush(stdout);
        // Paced like a busy player, so that kills land between and inside pushes alike.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QCoreApplication::processEvents();
    }
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ServiceLocator::instance().registerSingleton<Clock>(std::make_shared<SystemClock>());
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "push" && argc == 7) {
            return push(argv[2], argv[3], argv[4], std::stoll(argv[5]), std::stoll(argv[6]));
        }
    } catch (...) {
        std::cout << "failed: " << errorText(std::current_exception()) << std::endl;
        return 4;
    }
    std::cerr << "usage: event_writer push <folder> <key text> <base URL> <first> <count>"
              << std::endl;
    return 2;
}
