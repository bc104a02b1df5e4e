/*
 * Keeps events as JSON text in the secure storage bucket, one entry per key, and reads them back.
 * post() writes under a key its caller supplies, and eventStorageId() derives such a key from an
 * event. Reading tolerates bad entries: getAll() drops one that does not parse and carries on,
 * whereas a failure to list the bucket reaches the caller.
 */
#include "features/events/data/datasources/event_local_datasource.hpp"

#include "features/events/data/dtos/event_request_dto.hpp"
#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "platform/error_text.hpp"

namespace melvora {

EventLocalDatasource::EventLocalDatasource(std::shared_ptr<SecureStorage> bucket)
    : bucket_(std::move(bucket)) {}

std::string EventLocalDatasource::eventStorageId(const Event& event) {
    // Elapsed seconds are never negative; the magnitude keeps the key free of a sign.
    const std::int64_t elapsed = event.elapsedSeconds();
    // Negated as unsigned: -5 gives 5, and the smallest 64-bit value, whose signed negation would
    // overflow, gives 9223372036854775808.
    const std::uint64_t magnitude =
        elapsed < 0 ? std::uint64_t(0) - std::uint64_t(elapsed) : std::uint64_t(elapsed);
    // Events of one session with the same type and elapsed second get the same key.
    return event.sessionId() + std::to_string(magnitude) +
           std::string(event_type_enum::name(event.type()));
}

QCoro::Task<> EventLocalDatasource::post(EventRequestDto event, std::string key) {
    std::exception_ptr failure;
    // Declared outside the try so the exception below can carry it; it is still empty when the
    // conversion itself failed.
    std::string text;
    try {
        text = dumpJson(event.toJson());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            co_await bucket_->set(std::move(key), text);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        throw ParsingException(postFailureMessage, failure, StackTrace::current(), text);
    }
}

QCoro::Task<> EventLocalDatasource::deleteKey(std::string key) {
    co_await bucket_->deleteKey(std::move(key));
}

Event EventLocalDatasource::parseEvent(const std::string& text) {
    return EventRequestDto::fromJson(parseJson(text)).toModel();
}

QCoro::Task<std::vector<EventLocalDatasource::StoredEvent>> EventLocalDatasource::getAll() {
    const auto entries = co_await bucket_->getAllEntries();
    std::vector<StoredEvent> events;
    events.reserve(entries.size());
    for (const auto& [key, value] : entries) {
        // co_await is not allowed inside a handler, so the exception is kept here and the deletion
        // is awaited after the catch. A readable entry never gets that far because of the
        // `continue`.
        std::exception_ptr failure;
        try {
            events.push_back({key, parseEvent(value)});
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            co_await bucket_->deleteValue(value);
        } catch (...) {
            // Still unreadable next time: it is tried again then.
        }
        // Logs itself.
        ParsingException(parseFailureMessage, failure, StackTrace::current(), value);
    }
    co_return events;
}

}  // namespace melvora
