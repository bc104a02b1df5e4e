#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include "features/advertisements/domain/entities/announcement.hpp"

namespace melvora {

// The zone's announcements: served from the stored copy, refreshed from the server.
class AnnouncementRepository {
public:
    virtual ~AnnouncementRepository() = default;

    // The stored announcements. When they cannot be read (none stored yet, or a copy that
    // no longer reads), refreshes from the server and reads again; the second failure is
    // thrown.
    virtual QCoro::Task<std::vector<Announcement>> fetch() = 0;
    // Fetches the announcements from the server and stores them. Throws the server's,
    // the parsing or the store's failure; on a server failure the stored copy is unchanged.
    virtual QCoro::Task<> refresh() = 0;
    // Deletes the stored copy. Store failures pass unchanged.
    virtual QCoro::Task<> clear() = 0;
};

}  // namespace melvora
