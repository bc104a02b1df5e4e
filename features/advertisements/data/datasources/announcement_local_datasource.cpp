/*
 * Keeps one JSON text under a fixed key of the secure store and turns it into the DTO and back.
 * Storing replaces the text, reading parses it, and a text that fails to parse is removed before
 * the failure is reported.
 */
#include "features/advertisements/data/datasources/announcement_local_datasource.hpp"

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"

namespace melvora {

AnnouncementLocalDatasource::AnnouncementLocalDatasource(std::shared_ptr<SecureStorage> common)
    : common_(std::move(common)) {}

QCoro::Task<> AnnouncementLocalDatasource::post(AnnouncementResponseDto response) {
    // Conversion to JSON and the write share one try block, so a failure of either is reported as
    // the same exception, without its cause.
    bool stored = true;
    try {
        co_await common_->set(announcementsKey, response.toJsonText());
    } catch (...) {
        stored = false;
    }
    if (!stored) {
        throw LocalRequestException(LocalRequestExceptionIssue::notReady, storeFailureMessage);
    }
}

QCoro::Task<AnnouncementResponseDto> AnnouncementLocalDatasource::get() {
    // Outside the try block, so the store's own failures pass unchanged.
    std::string text = co_await common_->get(announcementsKey);
    // C++ allows no co_await inside a catch handler, so the failure is kept here and the deletion
    // runs after the handler.
    std::exception_ptr failure;
    try {
        co_return AnnouncementResponseDto::fromJsonText(text);
    } catch (...) {
        failure = std::current_exception();
    }
    // Gone, so that the next fetch replaces it with the server's copy.
    co_await common_->deleteKey(announcementsKey);
    throw ParsingException(parseFailureMessage, failure, StackTrace::current(), std::move(text));
}

QCoro::Task<> AnnouncementLocalDatasource::clear() {
    co_await common_->deleteKey(announcementsKey);
}

}  // namespace melvora
