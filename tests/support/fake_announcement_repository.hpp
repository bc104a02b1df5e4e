#pragma once

#include <exception>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/advertisements/domain/repositories/announcement_repository.hpp"

namespace melvora::testing {

// Announcements held in memory; each operation can be made to fail.
class FakeAnnouncementRepository final : public AnnouncementRepository {
public:
    std::vector<Announcement> announcements;
    std::exception_ptr fetchError;
    std::exception_ptr refreshError;
    int fetches = 0;
    int refreshes = 0;
    int clears = 0;

    QCoro::Task<std::vector<Announcement>> fetch() override {
        ++fetches;
        if (fetchError) {
            std::rethrow_exception(fetchError);
        }
        // A copy: QCoro 0.8 moves from an lvalue given to co_return.
        co_return std::vector<Announcement>(announcements);
    }
    QCoro::Task<> refresh() override {
        ++refreshes;
        if (refreshError) {
            std::rethrow_exception(refreshError);
        }
        co_return;
    }
    QCoro::Task<> clear() override {
        ++clears;
        announcements.clear();
        co_return;
    }
};

}  // namespace melvora::testing
