/*
 * Serves announcements from the stored copy and goes to the server only when that copy can't be
 * used. Server data always passes through the local store before it is returned, so what the
 * caller gets has also proved readable from there.
 */
#include "features/advertisements/data/repositories/announcement_repository_impl.hpp"

#include "features/advertisements/data/datasources/announcement_local_datasource.hpp"
#include "features/advertisements/data/datasources/announcement_remote_datasource.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"

namespace melvora {

AnnouncementRepositoryImpl::AnnouncementRepositoryImpl(
    std::shared_ptr<AnnouncementLocalDatasource> local,
    std::shared_ptr<AnnouncementRemoteDatasource> remote)
    : local_(std::move(local)), remote_(std::move(remote)) {}

QCoro::Task<std::vector<Announcement>> AnnouncementRepositoryImpl::tryFetch() {
    // Outside the try block, so a missing or unreadable copy keeps its own exception; only a
    // failed mapping becomes the one below.
    const AnnouncementResponseDto response = co_await local_->get();
    try {
        co_return response.toModel();
    } catch (...) {
        throw ParsingException(mapFailureMessage, std::current_exception(), StackTrace::current(),
                               response.toJsonText());
    }
}

QCoro::Task<std::vector<Announcement>> AnnouncementRepositoryImpl::fetch() {
    // Holds the failure past the handler, where the refresh can be awaited.
    std::exception_ptr failure;
    try {
        co_return co_await tryFetch();
    } catch (...) {
        failure = std::current_exception();
    }
    logger("There was an error fetching the announcements.\n" + errorText(failure) +
           " Trying to refresh");
    // Any failure of the first try leads here. The refresh and the second try are not guarded, so
    // their failures reach the caller and there is no third try.
    co_await refresh();
    co_return co_await tryFetch();
}

QCoro::Task<> AnnouncementRepositoryImpl::refresh() {
    // If the request fails, post is not reached and the stored copy stays as it was.
    AnnouncementResponseDto response = co_await remote_->get();
    co_await local_->post(std::move(response));
}

QCoro::Task<> AnnouncementRepositoryImpl::clear() {
    co_await local_->clear();
}

}  // namespace melvora
