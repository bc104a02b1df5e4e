#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "features/sessions/domain/entities/session.hpp"
#include "platform/clock.hpp"
#include "platform/cubit.hpp"

namespace melvora {

class SessionRepository;
class VolumeManager;

// The current run's session: registers it at start, then sends a heartbeat every three
// minutes with the session's elapsed seconds and any change of the system volume, and
// acts on what the server's answers ask for. Runs on the event loop and must outlive its
// running operations (it is a process-long singleton).
class SessionCubit final : public Cubit<std::optional<Session>> {
public:
    using Callback = std::function<QCoro::Task<>()>;

    static constexpr std::chrono::seconds heartbeatPeriod{180};
    // A heartbeat later than this after the previous one restarts the player.
    static constexpr std::int64_t maxHeartbeatGapSeconds = 360;

    // `updateCheck` starts the update check (the server asked for it).
    SessionCubit(std::shared_ptr<SessionRepository> repository,
                 std::shared_ptr<VolumeManager> volumeManager, Callback updateCheck);

    // Creates a new session, publishes it and registers it with the server. Never throws:
    // a session that cannot be made opens the error page, a registration that fails is
    // logged and retried by the heartbeats.
    QCoro::Task<> init();
    // Why the last registration with the server failed, or null after one that succeeded
    // (the start-up sequence stops on a suspended player; otherwise the heartbeat retries).
    std::exception_ptr registrationFailure() const noexcept { return registrationFailure_; }
    // Keeps `updateRadios` (the content sync the server can ask for) and (re)starts the
    // heartbeat.
    void registerTimer(Callback updateRadios);
    void cancelTimer() noexcept;
    bool heartbeatActive() const noexcept { return timer_.isActive(); }
    void close() override;

    // One heartbeat (what each tick of the timer runs). Throws std::logic_error when there
    // is no current session; request failures are logged.
    QCoro::Task<> addState();

    // The text the platform gives for its version.
    static std::string platformVersion();

private:
    QCoro::Task<> create(DateTime nowUtc);
    QCoro::Task<> sendSession();
    QCoro::Task<> updateSession();
    QCoro::Task<> maybeUpdateRadios(SessionResponse response);
    void maybeUpdateApp(const SessionResponse& response);

    std::shared_ptr<SessionRepository> repository_;
    std::shared_ptr<VolumeManager> volumeManager_;
    Callback updateCheck_;
    Callback updateRadios_;
    Timer timer_;
    SessionData lastSample_ = initialSessionData;
    std::exception_ptr registrationFailure_;
};

}  // namespace melvora
