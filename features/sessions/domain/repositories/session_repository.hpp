#pragma once

#include <qcoro/qcorotask.h>

#include "features/sessions/domain/entities/session.hpp"

namespace melvora {

// The current session on the server and in the "session" bucket.
class SessionRepository {
public:
    virtual ~SessionRepository() = default;

    // Registers the session (POST) and reports the sessions of earlier runs. The samples it
    // reported are removed from the session's list. Throws what storing, the request or
    // the pass over earlier sessions throws.
    virtual QCoro::Task<SessionResponse> create(Session session) = 0;
    // A heartbeat (PUT), or a registration while the session is not registered yet. Throws
    // as create; a 422 answer is no failure (the samples are dropped, nothing is asked).
    virtual QCoro::Task<SessionResponse> update(Session session) = 0;
};

}  // namespace melvora
