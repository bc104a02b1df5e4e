/*
 * Drives the current session from start to close. init makes, publishes and registers it;
 * registerTimer starts the ticks that run addState, which reads the volume, publishes the session
 * with its new elapsed time and sends it. Request failures are logged instead of thrown, since the
 * repository turns later heartbeats into registrations until one is accepted. An answer can lead
 * to the radio callback, which is awaited, or to the update check, which runs detached.
 */
#include "features/sessions/domain/cubits/session_cubit.hpp"

#include <QSysInfo>
#include <QUuid>
#include <stdexcept>

#include "features/common/routes/routes.hpp"
#include "features/player/domain/volume/volume_manager.hpp"
#include "features/sessions/domain/repositories/session_repository.hpp"
#include "melvora_core/environment/melvora_environment.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/detach.hpp"
#include "platform/error_text.hpp"

namespace melvora {

SessionCubit::SessionCubit(std::shared_ptr<SessionRepository> repository,
                           std::shared_ptr<VolumeManager> volumeManager, Callback updateCheck)
    : Cubit(std::nullopt),
      repository_(std::move(repository)),
      volumeManager_(std::move(volumeManager)),
      updateCheck_(std::move(updateCheck)) {}

std::string SessionCubit::platformVersion() {
    return QSysInfo::prettyProductName().toStdString();
}

QCoro::Task<> SessionCubit::init() {
    std::exception_ptr failure;
    // Two attempts at most. The failure is reset before each, so it is set after the loop just
    // when the second attempt failed too.
    for (int attempt = 0; attempt < 2; ++attempt) {
        failure = nullptr;
        try {
            co_await create(clock().nowUtc());
            break;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        navigateToError(failure);
    }
    // Runs after a failed create as well: with no session published, sendSession records that as
    // the registration failure.
    co_await sendSession();
}

QCoro::Task<> SessionCubit::create(DateTime nowUtc) {
    // Both times start equal and the elapsed seconds at 0. The UUID made here becomes the bucket
    // key and the path segment of the heartbeats.
    Session session(nowUtc, nowUtc, Session::windowsPlatform, platformVersion(),
                    std::string(MelvoraEnvironment::appVersion),
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), 0);
    const int volume = co_await volumeManager_->getCurrentVolume();
    // The sample at second 0 gives the registration the starting volume.
    session.addSessionData(0, volume);
    emit(std::move(session));
}

QCoro::Task<> SessionCubit::sendSession() {
    // Cleared first, so registrationFailure() speaks of the latest attempt and not of an earlier
    // one.
    registrationFailure_ = nullptr;
    try {
        if (!state()) {
            throw std::logic_error("There is no current session to register");
        }
        const SessionResponse response = co_await repository_->create(*state());
        co_await maybeUpdateRadios(response);
        maybeUpdateApp(response);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        registrationFailure_ = failure;
        logger("It was not possible to create the session remotely.\n" + errorText(failure),
               LogLevel::error, failure);
    }
}

void SessionCubit::registerTimer(Callback updateRadios) {
    logger("Registering Session Timer every 3 minutes");
    updateRadios_ = std::move(updateRadios);
    // The old timer goes before the new one starts, so a second call does not leave two heartbeats
    // running.
    timer_.cancel();
    timer_ = clock().periodic(heartbeatPeriod, [this] { detach(addState()); });
}

void SessionCubit::cancelTimer() noexcept {
    timer_.cancel();
}

void SessionCubit::close() {
    cancelTimer();
    Cubit::close();
}

QCoro::Task<> SessionCubit::addState() {
    const int volume = co_await volumeManager_->getCurrentVolume();
    // close may have run while the volume was being read, so this is checked after the await and
    // before the state is used.
    if (isClosed()) {
        co_return;
    }
    if (!state()) {
        throw std::logic_error("There is no current session to update");
    }
    // This copy shares its sample list with the published session; its elapsedSeconds is still the
    // value set at the previous heartbeat.
    Session session = *state();
    const std::int64_t now = session.getElapsedSeconds();
    // With 180 s at the last heartbeat, 540 s now is a gap of 360 and goes on, while 541 s
    // restarts. A clock set forward counts like a late tick.
    if (now - session.elapsedSeconds() > maxHeartbeatGapSeconds) {
        // The start-up sequence makes a new session and starts a new heartbeat; this one
        // must not pull the player back to the splash screen again meanwhile.
        cancelTimer();
        navigateTo(Routes::splash);
        logger("The session was forced initialized", LogLevel::warning);
        co_return;
    }
    // Compared with lastSample_ and not with the session's list, because the repository empties
    // that list of samples once they are reported.
    if (volume != lastSample_.volume) {
        session.addSessionData(now, volume);
        lastSample_ = SessionData{now, SessionDataState::playing, volume};
    }
    // Published before the request, so the gap check above measures the time between ticks even
    // when requests fail.
    emit(session.copyWith(now, clock().nowUtc()));
    co_await updateSession();
}

QCoro::Task<> SessionCubit::updateSession() {
    try {
        const SessionResponse response = co_await repository_->update(*state());
        co_await maybeUpdateRadios(response);
        maybeUpdateApp(response);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        logger("It was not possible to update the session.\n" + errorText(failure) + " \n" +
                   (state() ? state()->toStringRepresentation() : std::string("null")),
               LogLevel::error, failure);
    }
}

QCoro::Task<> SessionCubit::maybeUpdateRadios(SessionResponse response) {
    if (!response.updateRadios) {
        co_return;
    }
    // Empty until registerTimer has stored a callback; the answer to a registration can come
    // before that.
    if (!updateRadios_) {
        logger("It was not possible to update the radios", LogLevel::warning);
        co_return;
    }
    // A copy: a new registerTimer must not destroy the callback while it runs.
    const Callback updateRadios = updateRadios_;
    co_await updateRadios();
}

void SessionCubit::maybeUpdateApp(const SessionResponse& response) {
    if (response.updateAppVersion && updateCheck_) {
        // Detached, so the heartbeat does not wait for the update check to end.
        detach(updateCheck_());
    }
}

}  // namespace melvora
