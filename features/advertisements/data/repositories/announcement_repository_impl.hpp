#pragma once

#include <memory>
#include <vector>

#include "features/advertisements/domain/repositories/announcement_repository.hpp"

namespace melvora {

class AnnouncementLocalDatasource;
class AnnouncementRemoteDatasource;

// Uses the data sources on the event loop; it must outlive its running operations (it is a
// process-long singleton).
class AnnouncementRepositoryImpl final : public AnnouncementRepository {
public:
    static constexpr const char* mapFailureMessage =
        "It was not possible to map the local Announcement model";

    AnnouncementRepositoryImpl(std::shared_ptr<AnnouncementLocalDatasource> local,
                               std::shared_ptr<AnnouncementRemoteDatasource> remote);

    QCoro::Task<std::vector<Announcement>> fetch() override;
    QCoro::Task<> refresh() override;
    QCoro::Task<> clear() override;

private:
    // The stored copy as announcements.
    QCoro::Task<std::vector<Announcement>> tryFetch();

    std::shared_ptr<AnnouncementLocalDatasource> local_;
    std::shared_ptr<AnnouncementRemoteDatasource> remote_;
};

}  // namespace melvora
