// The operations that tie the features together where no single feature owns the work:
// the HTTP helper's recovery hooks, the full content sync and the download check.
#include <QFile>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "features/advertisements/domain/cubits/announcement_cubit.hpp"
#include "features/authentication/domain/repositories/authentication_repository.hpp"
#include "features/common/di/dependency_injection.hpp"
#include "features/common/routes/routes.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/player/domain/cubits/mix_cubit.hpp"
#include "features/player/domain/cubits/reproduction_algorithm_cubit.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "melvora_core/failures/error_model.hpp"
#include "melvora_core/helpers/http_helper/security_context_generator.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/detach.hpp"
#include "platform/error_text.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

// Waits until the handler has stopped, so callers can rely on silence before they navigate or go
// on.
QCoro::Task<> DependencyInjection::stopPlayback() {
    // A request made while the services are still being registered has no handler to stop.
    if (locator_.isRegistered<MVAudioHandler>()) {
        co_await locator_.get<MVAudioHandler>()->stop();
    }
}

// Replaces the TLS configuration and the network client in the locator. Code that looks them up
// per request gets the new pair, while a pointer fetched earlier still leads to the old one. A
// failure is only logged, so the caller carries on either way.
QCoro::Task<> DependencyInjection::updateSecurityContext() {
    // Both types were registered at the start; the flag lets a second registration replace them.
    // It is taken back on success and on failure, so that other duplicate registrations do not
    // slip through later.
    locator_.setAllowReassignment(true);
    try {
        locator_.registerSingleton<QSslConfiguration>(
            std::make_shared<QSslConfiguration>(SecurityContextGenerator::withExtraRoots(
                SecurityContextGenerator::pinnedRoots() + extraRoots())));
        // A client remembers a failed handshake per host: the retry needs a new one.
        locator_.registerSingleton<QNetworkAccessManager>(
            std::make_shared<QNetworkAccessManager>());
        locator_.setAllowReassignment(false);
        logger("Security context updated", LogLevel::trace);
    } catch (...) {
        locator_.setAllowReassignment(false);
        logger("There was an error updating the security context: " +
                   errorText(std::current_exception()),
               LogLevel::error, std::current_exception());
    }
    // There is nothing to await here; this statement alone makes the function a coroutine.
    co_return;
}

// An empty list stands for "no extra roots", whether no path is set, the file cannot be read or it
// holds no PEM certificate. The last two leave a warning, and none of them stops the caller.
QList<QSslCertificate> DependencyInjection::extraRoots() const {
    if (device_.extraRootCertificate.empty()) {
        return {};
    }
    // Read again for every new context: the demo server may make its root after the start.
    const QString path = QString::fromStdString(device_.extraRootCertificate);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger("The extra root certificate could not be read: " + device_.extraRootCertificate,
               LogLevel::warning);
        return {};
    }
    QList<QSslCertificate> roots = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (roots.isEmpty()) {
        logger("The extra root certificate is not PEM: " + device_.extraRootCertificate,
               LogLevel::warning);
    }
    return roots;
}

QCoro::Task<> DependencyInjection::suspendedApp() {
    co_await stopPlayback();
    navigateTo(Routes::error, ErrorModel::suspendedPlayer(
                                  std::make_exception_ptr(std::runtime_error("Suspended player")),
                                  StackTrace::empty()));
    co_return;
}

// Returns the new token. On failure the old one is deleted, which also leads to the splash screen,
// and the original exception then goes on to the caller.
QCoro::Task<std::string> DependencyInjection::refreshToken() {
    logger("Refreshing token", LogLevel::trace);
    std::exception_ptr failure;
    try {
        co_return co_await locator_.get<AuthenticationRepository>()->refreshToken();
    } catch (...) {
        // Only kept here, because C++ allows no co_await inside a handler and the clean-up below
        // needs one.
        failure = std::current_exception();
    }
    logger("There was an error refreshing the token: " + errorText(failure), LogLevel::error,
           failure);
    co_await deleteToken();
    std::rethrow_exception(failure);
}

QCoro::Task<> DependencyInjection::deleteToken() {
    logger("Deleting token", LogLevel::trace);
    co_await locator_.get<AuthenticationRepository>()->deleteToken();
    co_await stopPlayback();
    // The weak pointer is empty until the session cubit is first built. Asking the locator instead
    // would build one just to cancel its timer.
    if (auto sessions = sessionCubit_.lock()) {
        sessions->cancelTimer();
    }
    navigateTo(Routes::splash);
}

QCoro::Task<> DependencyInjection::syncAllContent(bool silentFail) {
    // The flag is shared with `checkDownloads`. A call that arrives while either is suspended
    // returns at once, before the running work has finished.
    if (syncInProgress_) {
        co_return;
    }
    syncInProgress_ = true;
    logger("Syncing all content", LogLevel::trace);
    std::exception_ptr failure;
    StackTrace failureTrace;
    try {
        auto mixes = locator_.get<MixCubit>();
        auto announcements = locator_.get<AnnouncementCubit>();
        // Kept to detect a change of mix after the sync; null when there was none yet.
        const MixPtr before = mixes->state();
        co_await mixes->sync();
        std::vector<MixPtr> allMixes = co_await mixes->retrieveMixes();
        co_await announcements->sync();
        co_await announcements->init();
        std::vector<Announcement> allAnnouncements = co_await announcements->fetchAnnouncements();
        // The downloads go on in the background: neither their duration nor the flag holds up the
        // rest of the sync.
        detach(
            locator_.get<DownloadCubit>()->sync(std::move(allMixes), std::move(allAnnouncements)));
        const MixPtr now = mixes->state();
        if (!now) {
            throw std::logic_error("There is no current mix after the sync");
        }
        co_await locator_.get<ReproductionAlgorithmCubit>()->init(now);
        // Going from mix 7 to mix 9 restarts the program; 7 to 7, or no mix to 9, just ends the
        // sync.
        if (before && before->id != now->id) {
            // Another programme: the start-up sequence starts it from scratch.
            syncInProgress_ = false;
            navigateTo(Routes::splash);
            co_return;
        }
    } catch (...) {
        // Kept until the flag is cleared below, so that a failed sync does not block the next one.
        failure = std::current_exception();
        failureTrace = StackTrace::current();
    }
    syncInProgress_ = false;
    if (!failure) {
        co_return;
    }
    // With `silentFail` the caller sees a normal return and the failure is found only in the log.
    if (!silentFail) {
        std::rethrow_exception(failure);
    }
    const ErrorModel model("It was not possible to sync the data", "Please contact support",
                           failure, failureTrace, ErrorModel::defaultRetryDelay);
    logger(model.log(), LogLevel::warning);
}

// Hands the mixes and announcements the cubits return to the download cubit, without calling
// `sync` on either cubit first. Failures are logged and do not reach the caller.
QCoro::Task<> DependencyInjection::checkDownloads() {
    if (syncInProgress_) {
        co_return;
    }
    syncInProgress_ = true;
    try {
        std::vector<MixPtr> allMixes = co_await locator_.get<MixCubit>()->retrieveMixes();
        std::vector<Announcement> allAnnouncements =
            co_await locator_.get<AnnouncementCubit>()->fetchAnnouncements();
        detach(
            locator_.get<DownloadCubit>()->sync(std::move(allMixes), std::move(allAnnouncements)));
    } catch (...) {
        logger("It was not possible to check downloads: " + errorText(std::current_exception()),
               LogLevel::error, std::current_exception());
    }
    syncInProgress_ = false;
}

}  // namespace melvora
