/*
 * Fetches the announcements over HTTP and parses the body into the DTO, without storing anything.
 */
#include "features/advertisements/data/datasources/announcement_remote_datasource.hpp"

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"

namespace melvora {

AnnouncementRemoteDatasource::AnnouncementRemoteDatasource(std::shared_ptr<HttpHelper> http)
    : http_(std::move(http)) {}

QCoro::Task<AnnouncementResponseDto> AnnouncementRemoteDatasource::get() {
    // Awaited outside the try block: only parse failures become a ParsingException.
    const std::string body = co_await http_->get(announcementsRoute);
    try {
        co_return AnnouncementResponseDto::fromJsonText(body);
    } catch (...) {
        // Keeps the original failure as the cause, next to the body that did not parse.
        throw ParsingException(parseFailureMessage, std::current_exception(), StackTrace::current(),
                               body);
    }
}

}  // namespace melvora
