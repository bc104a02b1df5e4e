#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

namespace melvora {

class Box;
class BucketKeyProvider;

// One encrypted bucket: text keys to text values, kept in the file <name>.box of the
// bucket folder (with <name>.lock, and <name>.boxc while it is compacted or replaced).
// Reads are served from memory; every change is in the file when its task ends. Used on
// the event loop only; operations take effect in the order they are called.
class SecureStorage {
public:
    static constexpr std::string_view openFailureMessage =
        "It was not possible initializing the local secure storage.";
    static constexpr std::string_view getFailureMessage =
        "It was not possible retrieving the value from the local storage";
    static constexpr std::string_view setFailureMessage =
        "It was not possible setting the value in the local storage";
    static constexpr std::string_view getAllFailureMessage =
        "It was not possible retrieving all values from the local storage";

    // Opens or creates the bucket `name` in `folder` with the key from `keys`. On failure
    // logs openFailureMessage followed by the failure's text at error level and throws
    // DeviceException with that message (alone), the failure and its stack trace.
    static QCoro::Task<std::shared_ptr<SecureStorage>> instance(
        std::filesystem::path folder, std::string name, std::shared_ptr<BucketKeyProvider> keys);

    ~SecureStorage();
    SecureStorage(const SecureStorage&) = delete;
    SecureStorage& operator=(const SecureStorage&) = delete;

    // The value under `key`. Throws LocalRequestException(notFound, getFailureMessage),
    // which logs nothing, when there is none or it cannot be read.
    QCoro::Task<std::string> get(std::string key);
    // Stores `value` under `key`, replacing an earlier one; done when written. Throws
    // LocalRequestException(notReady, setFailureMessage), which logs a warning.
    QCoro::Task<> set(std::string key, std::string value);
    // Every value, in ascending order of the keys compared by UTF-16 code units. Throws
    // LocalRequestException(notReady, getAllFailureMessage).
    QCoro::Task<std::vector<std::string>> getAll();
    // Every entry as (key, value), in the order of getAll. Throws as getAll.
    QCoro::Task<std::vector<std::pair<std::string, std::string>>> getAllEntries();
    // Removes every entry whose value is exactly `value`, one after the other in key
    // order; store failures are passed on as they are. (The bucket's "delete": a C++
    // keyword.)
    QCoro::Task<> deleteValue(std::string value);
    // Removes the entry of `key`; a missing key is no error. Store failures pass unchanged.
    QCoro::Task<> deleteKey(std::string key);
    // Removes every entry. Store failures pass unchanged.
    QCoro::Task<> clear();
    // Makes `entries` the whole content of the bucket (a later entry of the same key wins)
    // in one step: a kill or a failure at any moment leaves all the old entries or all the
    // new ones. Throws LocalRequestException(notReady, setFailureMessage), which logs a
    // warning, with the bucket as it was.
    QCoro::Task<> replaceAll(std::vector<std::pair<std::string, std::string>> entries);

private:
    explicit SecureStorage(std::unique_ptr<Box> box);

    std::unique_ptr<Box> box_;
};

}  // namespace melvora
