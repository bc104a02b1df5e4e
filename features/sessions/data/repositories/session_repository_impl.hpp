#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "features/sessions/domain/repositories/session_repository.hpp"

namespace melvora {

class SessionLocalDatasource;
class SessionRemoteDatasource;

// Uses the data sources on the event loop; it must outlive its running operations (it is a
// process-long singleton).
class SessionRepositoryImpl final : public SessionRepository {
public:
    // Between two reports of earlier sessions.
    static constexpr std::chrono::milliseconds oldSessionPause{500};

    SessionRepositoryImpl(std::shared_ptr<SessionLocalDatasource> local,
                          std::shared_ptr<SessionRemoteDatasource> remote);

    QCoro::Task<SessionResponse> create(Session session) override;
    QCoro::Task<SessionResponse> update(Session session) override;

    // Whether the server has accepted the current session (the one last given to create).
    bool created() const noexcept { return created_; }

    // Reports the stored sessions of earlier runs, oldest first by local time, half a second
    // apart: a confirmed one with samples is sent as a heartbeat and deleted, a confirmed
    // one without samples deleted; an unconfirmed one before any confirmed one is deleted
    // unsent, a later one registered between the last confirmed one and `currentUuid`
    // and kept without samples. Returns at once while another pass runs. Throws what
    // reading or deleting stored sessions throws; failed reports are logged.
    QCoro::Task<> processOldSessions(std::string currentUuid);

private:
    // Stores the session with its remaining samples.
    QCoro::Task<> store(Session session, bool confirmed);

    std::shared_ptr<SessionLocalDatasource> local_;
    std::shared_ptr<SessionRemoteDatasource> remote_;
    bool created_ = false;
    bool processingOldSessions_ = false;
};

}  // namespace melvora
