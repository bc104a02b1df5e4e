#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "features/advertisements/data/dtos/announcement_dto.hpp"

namespace melvora {

class SecureStorage;

// The last announcements answer in the "common" bucket, under "announcements", as the JSON
// text of AnnouncementResponseDto.
class AnnouncementLocalDatasource {
public:
    static constexpr const char* announcementsKey = "announcements";
    static constexpr const char* storeFailureMessage =
        "It was not possible to store the Announcement locally";
    static constexpr const char* parseFailureMessage =
        "It was not possible to parse the last stored Announcement. The old value was deleted.";

    explicit AnnouncementLocalDatasource(std::shared_ptr<SecureStorage> common);

    // Replaces the stored copy. Throws LocalRequestException(notReady, storeFailureMessage).
    QCoro::Task<> post(AnnouncementResponseDto response);
    // Throws the bucket's quiet LocalRequestException(notFound) when there is none. A copy
    // that no longer reads is deleted, then ParsingException(parseFailureMessage) is
    // thrown with the stored text.
    QCoro::Task<AnnouncementResponseDto> get();
    // A missing copy is no error; store failures pass unchanged.
    QCoro::Task<> clear();

private:
    std::shared_ptr<SecureStorage> common_;
};

}  // namespace melvora
