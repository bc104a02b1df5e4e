/*
 * Opens an encrypted bucket and forwards each text operation to its Box. Opening fetches the key,
 * passes it to Box::open and wipes it; the resulting Box then serves every call. Reads and writes
 * translate failures, deletions let them through. The operations never suspend and QCoro tasks
 * start eagerly, so the work is done when the call returns, while an exception waits in the task
 * until it is awaited.
 */
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"

#include <openssl/crypto.h>

#include <optional>

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/secure_storage/box.hpp"
#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"
#include "platform/stack_trace.hpp"

namespace melvora {

SecureStorage::SecureStorage(std::unique_ptr<Box> box) : box_(std::move(box)) {}

// Defined here because unique_ptr needs the complete Box to delete it, and the header only
// declares that type.
SecureStorage::~SecureStorage() = default;

QCoro::Task<std::shared_ptr<SecureStorage>> SecureStorage::instance(
    std::filesystem::path folder, std::string name, std::shared_ptr<BucketKeyProvider> keys) {
    // Filled in the catch block and used after it, so a null provider, a failed key lookup and a
    // failed open share one exit.
    std::exception_ptr failure;
    StackTrace trace;
    try {
        if (!keys) {
            throw std::invalid_argument("No bucket key provider");
        }
        std::string key = co_await keys->obtainKey();
        std::unique_ptr<Box> box;
        try {
            box = Box::open(folder, name, key);
        } catch (...) {
            // Wipes the key on the failing path too; a plain memset on a dying buffer could be
            // optimised away.
            OPENSSL_cleanse(key.data(), key.size());
            throw;
        }
        OPENSSL_cleanse(key.data(), key.size());
        co_return std::shared_ptr<SecureStorage>(new SecureStorage(std::move(box)));
    } catch (...) {
        failure = std::current_exception();
        trace = StackTrace::current();
    }
    const std::string message(openFailureMessage);
    // The fixed text alone would not tell a held lock from a damaged key or a full disk.
    logger(message + " " + errorText(failure), LogLevel::error, failure);
    throw DeviceException(message, failure, std::move(trace));
}

// A missing key and a throwing Box both leave value unset and end as notFound; a stored empty
// string is returned normally.
QCoro::Task<std::string> SecureStorage::get(std::string key) {
    std::optional<std::string> value;
    try {
        if (const std::string* stored = box_->get(key)) {
            value = *stored;
        }
    } catch (...) {
    }
    if (!value) {
        throw LocalRequestException(LocalRequestExceptionIssue::notFound,
                                    std::string(getFailureMessage));
    }
    co_return std::move(*value);
}

QCoro::Task<> SecureStorage::set(std::string key, std::string value) {
    try {
        box_->put(key, std::move(value));
    } catch (...) {
        throw LocalRequestException(LocalRequestExceptionIssue::notReady,
                                    std::string(setFailureMessage));
    }
    co_return;
}

QCoro::Task<std::vector<std::string>> SecureStorage::getAll() {
    std::vector<std::string> values;
    try {
        values = box_->values();
    } catch (...) {
        throw LocalRequestException(LocalRequestExceptionIssue::notReady,
                                    std::string(getAllFailureMessage));
    }
    co_return values;
}

QCoro::Task<std::vector<std::pair<std::string, std::string>>> SecureStorage::getAllEntries() {
    std::vector<std::pair<std::string, std::string>> entries;
    try {
        entries = box_->textEntries();
    } catch (...) {
        throw LocalRequestException(LocalRequestExceptionIssue::notReady,
                                    std::string(getAllFailureMessage));
    }
    co_return entries;
}

// A failing remove ends the loop: if a, b and c hold the value, in that order, and b fails, a is
// already gone and c remains.
QCoro::Task<> SecureStorage::deleteValue(std::string value) {
    for (const BoxKey& key : box_->keysHolding(value)) {
        box_->remove(key);
    }
    co_return;
}

QCoro::Task<> SecureStorage::deleteKey(std::string key) {
    box_->remove(key);
    co_return;
}

QCoro::Task<> SecureStorage::clear() {
    box_->clear();
    co_return;
}

// Passes the whole list in one call, so the all-or-nothing rule rests on Box::replaceAll.
QCoro::Task<> SecureStorage::replaceAll(std::vector<std::pair<std::string, std::string>> entries) {
    try {
        box_->replaceAll(std::move(entries));
    } catch (...) {
        throw LocalRequestException(LocalRequestExceptionIssue::notReady,
                                    std::string(setFailureMessage));
    }
    co_return;
}

}  // namespace melvora
