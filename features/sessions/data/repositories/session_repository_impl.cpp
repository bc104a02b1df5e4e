/*
 * Keeps the stored copy of the current session in step with what the server has accepted, and
 * reports sessions left by earlier runs. create and update store the session first, send it, then
 * remove the reported samples from the shared list and store the rest as confirmed. created_
 * decides whether update sends a heartbeat or registers through create, which ends with
 * processOldSessions. Other tasks can run at a co_await, so the pass over old sessions marks
 * itself as running.
 */
#include "features/sessions/data/repositories/session_repository_impl.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "features/sessions/data/datasources/session_local_datasource.hpp"
#include "features/sessions/data/datasources/session_remote_datasource.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/clock.hpp"
#include "platform/error_text.hpp"

namespace melvora {

namespace {

// The issue of a failed request, none for other failures.
std::optional<RemoteRequestIssue> requestIssue(const std::exception_ptr& failure) {
    // A rethrow is how the type held by an exception_ptr is found; the pointer must not be null.
    try {
        std::rethrow_exception(failure);
    } catch (const RemoteRequestException& error) {
        return error.issue();
    } catch (...) {
        return std::nullopt;
    }
}

// Clears the pass mark however the pass ends.
struct MarkGuard {
    bool& mark;
    ~MarkGuard() { mark = false; }
};

}  // namespace

SessionRepositoryImpl::SessionRepositoryImpl(std::shared_ptr<SessionLocalDatasource> local,
                                             std::shared_ptr<SessionRemoteDatasource> remote)
    : local_(std::move(local)), remote_(std::move(remote)) {}

QCoro::Task<> SessionRepositoryImpl::store(Session session, bool confirmed) {
    co_await local_->post(SessionRequestDto::fromModel(session, confirmed));
}

QCoro::Task<SessionResponse> SessionRepositoryImpl::create(Session session) {
    // Whatever the server accepted before was another session (an earlier start): until it
    // accepts this one, heartbeats must register it, not update it.
    created_ = false;
    // Stored as unconfirmed before the request, so a failed POST leaves a record behind. The
    // exception then skips the lines that set created_ and remove samples, and the next update
    // comes back here with every sample.
    const SessionRequestDto request = SessionRequestDto::fromModel(session, false);
    co_await local_->post(request);
    const SessionResponseDto answer = co_await remote_->post(request);
    // Set before the steps that can still throw: once the server has accepted the session, a
    // failing store or old-session pass must not lead to a second registration.
    created_ = true;
    session.removeReported(request.samples());
    co_await store(session, true);
    co_await processOldSessions(session.localUuid());
    co_return answer.toModel();
}

QCoro::Task<SessionResponse> SessionRepositoryImpl::update(Session session) {
    if (!created_) {
        co_return co_await create(std::move(session));
    }
    const SessionRequestDto request = SessionRequestDto::fromModel(session, true);
    co_await local_->post(request);
    // co_await is not allowed in a catch block, so the failure is carried out of it before the
    // store below.
    std::exception_ptr failure;
    try {
        const SessionResponseDto answer = co_await remote_->put(request);
        session.removeReported(request.samples());
        co_await store(session, true);
        co_return answer.toModel();
    } catch (...) {
        failure = std::current_exception();
    }
    if (requestIssue(failure) != RemoteRequestIssue::unprocessableEntity) {
        std::rethrow_exception(failure);
    }
    // The server refuses these samples for good: sending them again would fail again.
    session.removeReported(request.samples());
    co_await store(session, true);
    co_return SessionResponse{};
}

QCoro::Task<> SessionRepositoryImpl::processOldSessions(std::string currentUuid) {
    if (processingOldSessions_) {
        co_return;
    }
    processingOldSessions_ = true;
    // Made only after the early return above, so a refused call cannot clear the mark of the pass
    // that is running.
    MarkGuard guard{processingOldSessions_};

    std::vector<SessionRequestDto> sessions = co_await local_->getAll();
    std::vector<std::pair<std::string, SessionRequestDto>> ordered;
    ordered.reserve(sessions.size());
    for (auto& session : sessions) {
        ordered.emplace_back(sessionTimeText(session.localTime), std::move(session));
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::string baseUuid;
    // The server gets a pause between two old sessions; none is owed after the last one.
    bool pauseFirst = false;
    for (auto& [localTime, session] : ordered) {
        if (session.localUuid == currentUuid) {
            continue;
        }
        // Reads and resets the mark, so three sent sessions in a row cost two pauses, 1 second in
        // total.
        if (std::exchange(pauseFirst, false)) {
            co_await clock().wait(oldSessionPause);
        }
        if (session.confirmed) {
            if (!session.data.empty()) {
                std::exception_ptr failure;
                try {
                    co_await remote_->put(session);
                    co_await local_->deleteKey(session.localUuid);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure) {
                    const auto issue = requestIssue(failure);
                    // No connection, a timeout or a server error may pass, so the entry stays for
                    // a later pass, as it does after a failure without an issue, such as a
                    // ParsingException. Any other request issue deletes it.
                    if (issue && *issue != RemoteRequestIssue::noConnection &&
                        *issue != RemoteRequestIssue::timeout &&
                        *issue != RemoteRequestIssue::server) {
                        co_await local_->deleteKey(session.localUuid);
                        logger("Deleting invalid update for session: " + session.localUuid,
                               LogLevel::warning);
                    }
                    logger("It was not possible to update the session uuid: " + session.localUuid +
                               " ",
                           LogLevel::error, failure);
                }
            } else {
                co_await local_->deleteKey(session.localUuid);
            }
            // Only a confirmed session moves the base. With A confirmed, then B and C unconfirmed,
            // and D current, both B and C are posted between A and D. A failed PUT changes nothing
            // here, as the server accepted A earlier.
            baseUuid = session.localUuid;
            pauseFirst = true;
        } else if (baseUuid.empty()) {
            co_await local_->deleteKey(session.localUuid);
        } else {
            bool reported = true;
            try {
                co_await remote_->post(session, baseUuid, currentUuid);
                // Reached only once the POST has returned, so a failed one leaves the stored
                // samples in place.
                session.data.clear();
                co_await local_->post(session);
            } catch (...) {
                reported = false;
            }
            if (!reported) {
                logger("It was not possible to create the session in between uuid: " +
                           session.localUuid,
                       LogLevel::error);
            }
            pauseFirst = true;
        }
    }
}

}  // namespace melvora
