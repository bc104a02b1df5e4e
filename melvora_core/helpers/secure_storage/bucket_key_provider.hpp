#pragma once

#include <coroutine>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "melvora_core/helpers/secure_storage/secret_store.hpp"

namespace melvora {

// Finds or creates the one 32-byte key that encrypts every bucket. The key lives in the
// protected secret storage as 44 characters of URL-safe base64 with padding. An
// installation that kept it in the legacy key file (keyList.txt in the base folder) has it
// copied from there into the protected storage; that file is only ever read. The key is
// never stored in the clear: without protected storage no key is obtained.
//
// Calls are served one after the other, so two buckets opened at once on a new
// installation cannot create two different keys. The provider must outlive its calls.
class BucketKeyProvider {
public:
    // Name of the key in the protected storage.
    static constexpr std::string_view secretName = "bucket-key";
    static constexpr std::string_view legacyKeyFileName = "keyList.txt";
    static constexpr std::string_view failurePrefix =
        "There was an error initializing the keyList file: ";

    // `legacyKeyFile` is the full path of keyList.txt (see legacyKeyFileIn).
    BucketKeyProvider(std::shared_ptr<SecretStore> secrets, std::filesystem::path legacyKeyFile);
    ~BucketKeyProvider();
    BucketKeyProvider(const BucketKeyProvider&) = delete;
    BucketKeyProvider& operator=(const BucketKeyProvider&) = delete;

    static std::filesystem::path legacyKeyFileIn(const std::filesystem::path& baseFolder) {
        return baseFolder / legacyKeyFileName;
    }

    // The 32 key bytes: from the protected storage; else from a legacy key file that is not
    // empty once surrounding white space is trimmed, stored (trimmed) into the protected
    // storage once it decodes; else 32 new random bytes, stored
    // there before they are used. Any failure throws std::runtime_error whose text is
    // failurePrefix followed by the cause. A failure of the protected storage itself is
    // also logged, saying what is missing.
    QCoro::Task<std::string> obtainKey();

    // 32 bytes -> 44 characters. Throws std::invalid_argument for another length.
    static std::string encodeKey(std::string_view key);
    // 44 characters -> 32 bytes. Throws std::runtime_error naming what is wrong.
    static std::string decodeKey(std::string_view text);

private:
    struct TurnAwaiter;
    struct TurnRelease;

    QCoro::Task<std::string> findOrCreateKey();
    std::optional<std::string> readLegacyKeyText() const;
    void releaseTurn();

    std::shared_ptr<SecretStore> secrets_;
    std::filesystem::path legacyKeyFile_;
    bool busy_ = false;
    std::deque<std::coroutine_handle<>> waiting_;
};

}  // namespace melvora
