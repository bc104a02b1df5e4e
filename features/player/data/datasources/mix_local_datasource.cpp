/*
 * Keeps mixes in a SecureStorage bucket as JSON text, converted through MixLocalDto on the way in
 * and through parse on the way out. Both writing methods finish the conversion before they touch
 * the bucket, so a mix that fails to convert leaves the stored entries as they were. Reading can
 * also write, because parse deletes an entry it cannot read.
 */
#include "features/player/data/datasources/mix_local_datasource.hpp"

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"

namespace melvora {

MixLocalDatasource::MixLocalDatasource(std::shared_ptr<SecureStorage> bucket)
    : bucket_(std::move(bucket)) {}

QCoro::Task<> MixLocalDatasource::post(MixPtr mix) {
    std::string key;
    std::string text;
    try {
        key = std::to_string(mix->id);
        text = MixLocalDto::fromModel(*mix).toJsonText();
    } catch (...) {
        throw LocalRequestException(LocalRequestExceptionIssue::notReady,
                                    "It was not possible to store the MusicRequestDto locally");
    }
    try {
        co_await bucket_->set(std::move(key), std::move(text));
    } catch (...) {
        throw LocalRequestException(LocalRequestExceptionIssue::notReady,
                                    "It was not possible to store the MusicRequestDto locally");
    }
}

QCoro::Task<MixLocalDto> MixLocalDatasource::get(std::int64_t id) {
    std::string text = co_await bucket_->get(std::to_string(id));
    co_return co_await parse(std::move(text));
}

QCoro::Task<std::vector<MixLocalDto>> MixLocalDatasource::getAll() {
    const std::vector<std::string> values = co_await bucket_->getAll();
    std::vector<MixLocalDto> mixes;
    // The bucket read above stays outside the try, so its failure reaches the caller; a failure
    // while parsing, or while deleting a bad entry, is only logged.
    for (const auto& value : values) {
        try {
            mixes.push_back(co_await parse(value));
        } catch (...) {
            logger("There was an error fetching the Mixes.\n" + errorText(std::current_exception()),
                   LogLevel::error);
            // With a readable, a broken and another readable value, this call returns just the
            // first; once parse has deleted the broken one, the next call returns both readable
            // mixes.
            break;
        }
    }
    co_return mixes;
}

QCoro::Task<> MixLocalDatasource::clearStorage() {
    co_await bucket_->clear();
}

QCoro::Task<> MixLocalDatasource::replaceAll(std::vector<MixPtr> mixes) {
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(mixes.size());
    try {
        for (const auto& mix : mixes) {
            entries.emplace_back(std::to_string(mix->id),
                                 MixLocalDto::fromModel(*mix).toJsonText());
        }
    } catch (...) {
        throw LocalRequestException(LocalRequestExceptionIssue::notReady,
                                    "It was not possible to store the MusicRequestDto locally");
    }
    // In one step: a programme cleared and then written mix by mix would be left half
    // written by a kill in between.
    try {
        co_await bucket_->replaceAll(std::move(entries));
    } catch (...) {
        throw LocalRequestException(LocalRequestExceptionIssue::notReady,
                                    "It was not possible to store the MusicRequestDto locally");
    }
}

QCoro::Task<MixLocalDto> MixLocalDatasource::parse(std::string text) {
    // C++ forbids co_await inside a catch handler, so the error is kept here and the deletion runs
    // after the handler has ended.
    std::exception_ptr failure;
    try {
        co_return MixLocalDto::fromJsonText(text);
    } catch (...) {
        failure = std::current_exception();
    }
    // The entry no longer reads: drop it, whatever its key, so it stops failing.
    co_await bucket_->deleteValue(text);
    // Reached only when the deletion succeeded; otherwise the bucket's own failure leaves instead
    // of this one.
    throw ParsingException("It was not possible to parse on of the stored Mix.", failure,
                           StackTrace::current(), text);
}

}  // namespace melvora
