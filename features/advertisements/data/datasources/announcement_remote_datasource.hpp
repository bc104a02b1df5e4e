#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "features/advertisements/data/dtos/announcement_dto.hpp"

namespace melvora {

class HttpHelper;

// The zone's announcements on the API.
class AnnouncementRemoteDatasource {
public:
    static constexpr const char* announcementsRoute = "/players/announcements";
    static constexpr const char* parseFailureMessage =
        "It was not possible to parse the Announcement Dto response";

    explicit AnnouncementRemoteDatasource(std::shared_ptr<HttpHelper> http);

    // Throws the helper's failures unchanged, or ParsingException(parseFailureMessage) with
    // the body for an answer that does not read.
    QCoro::Task<AnnouncementResponseDto> get();

private:
    std::shared_ptr<HttpHelper> http_;
};

}  // namespace melvora
