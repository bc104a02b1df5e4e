/*
 * Obtains the bucket key for one caller at a time, keeping the others as suspended coroutines in a
 * queue. The call holding the turn looks in the secret store, then in the legacy file, and last
 * draws random bytes; a key from either later source is written to the store before it is
 * returned. The turn flag and the queue are plain members without a lock, so the calls must share
 * one thread. An exception from the search leaves as a runtime_error with the fixed prefix.
 */
#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"

#include <QByteArray>
#include <QCoreApplication>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"
#include "platform/event_loop.hpp"
#include "platform/paths.hpp"
#include "platform/platform_exception.hpp"

namespace melvora {

namespace {

constexpr std::size_t keySize = 32;

// Must be called from inside a catch handler: the bare throw at its end passes on the exception
// being handled, and with none it would terminate the program.
[[noreturn]] void reportStoreFailure(const PlatformException& failure, const char* action) {
    logger(std::string("The protected secret storage could not be ") + action + " (" +
               failure.code() + "): " + failure.message() +
               ". The bucket key is only kept there, so the buckets cannot be opened.",
           LogLevel::warning);
    throw;
}

}  // namespace

// Waits until no other call is obtaining the key.
struct BucketKeyProvider::TurnAwaiter {
    BucketKeyProvider* provider;

    bool await_ready() const noexcept {
        if (!provider->busy_) {
            provider->busy_ = true;
            return true;
        }
        return false;
    }
    void await_suspend(std::coroutine_handle<> waiter) { provider->waiting_.push_back(waiter); }
    void await_resume() const noexcept {}
};

// Gives up the turn when obtainKey ends, by return or by exception. It is created after the wait,
// so a call never releases a turn it does not hold.
struct BucketKeyProvider::TurnRelease {
    BucketKeyProvider* provider;
    ~TurnRelease() { provider->releaseTurn(); }
};

BucketKeyProvider::BucketKeyProvider(std::shared_ptr<SecretStore> secrets,
                                     std::filesystem::path legacyKeyFile)
    : secrets_(std::move(secrets)), legacyKeyFile_(std::move(legacyKeyFile)) {
    if (!secrets_) {
        throw std::invalid_argument("BucketKeyProvider needs a secret store");
    }
}

BucketKeyProvider::~BucketKeyProvider() = default;

void BucketKeyProvider::releaseTurn() {
    // busy_ is cleared only when nobody waits. During a handover it stays true, so a call arriving
    // before the posted resumption queues up instead of slipping in.
    if (waiting_.empty()) {
        busy_ = false;
        return;
    }
    // The turn passes straight to the next caller, resumed from the loop rather than from
    // inside the finishing call.
    const auto next = waiting_.front();
    waiting_.pop_front();
    event_loop::post(QCoreApplication::instance(), [next] { next.resume(); });
}

QCoro::Task<std::string> BucketKeyProvider::obtainKey() {
    co_await TurnAwaiter{this};
    TurnRelease release{this};
    try {
        co_return co_await findOrCreateKey();
    } catch (...) {
        throw std::runtime_error(std::string(failurePrefix) + errorText(std::current_exception()));
    }
}

QCoro::Task<std::string> BucketKeyProvider::findOrCreateKey() {
    const std::string name(secretName);
    std::optional<std::string> stored;
    try {
        stored = co_await secrets_->read(name);
    } catch (const PlatformException& failure) {
        reportStoreFailure(failure, "read");
    }
    // An empty secret counts as none, but a text that does not decode throws instead of being
    // replaced: a new key could not open buckets encrypted with the old one.
    if (stored && !stored->empty()) {
        co_return decodeKey(*stored);
    }

    std::string text;
    std::string key;
    if (auto legacy = readLegacyKeyText()) {
        // Only a text that decodes is copied: a damaged file must not outlive its repair.
        key = decodeKey(*legacy);
        text = std::move(*legacy);
    } else {
        key.assign(keySize, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(keySize)) !=
            1) {
            throw std::runtime_error("No secure random bytes for a new key");
        }
        text = encodeKey(key);
    }
    // If the store refuses the key, it is wiped and the call fails. A new key handed out without
    // being stored would be lost at exit, and with it whatever it had encrypted.
    try {
        co_await secrets_->write(name, text);
    } catch (const PlatformException& failure) {
        OPENSSL_cleanse(key.data(), key.size());
        reportStoreFailure(failure, "written");
    }
    OPENSSL_cleanse(text.data(), text.size());
    co_return key;
}

std::optional<std::string> BucketKeyProvider::readLegacyKeyText() const {
    if (!std::filesystem::is_regular_file(legacyKeyFile_)) {
        return std::nullopt;
    }
    std::ifstream in(legacyKeyFile_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unopened stream yields an empty text, which would pass for an empty file and lead to a
    // new key, so this check comes before the trimming.
    if (!in.is_open() || in.bad()) {
        throw std::runtime_error("Cannot read " + pathToUtf8(legacyKeyFile_));
    }
    // An editor or a copy may leave a line break; a key text never holds white space.
    constexpr std::string_view whiteSpace = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(whiteSpace);
    if (first == std::string::npos) {
        OPENSSL_cleanse(text.data(), text.size());
        return std::nullopt;
    }
    const std::size_t last = text.find_last_not_of(whiteSpace);
    std::string trimmed = text.substr(first, last - first + 1);
    OPENSSL_cleanse(text.data(), text.size());
    return trimmed;
}

std::string BucketKeyProvider::encodeKey(std::string_view key) {
    if (key.size() != keySize) {
        throw std::invalid_argument("A bucket key has 32 bytes");
    }
    // 32 bytes are ten groups of three, giving 40 characters, and two bytes more, giving three
    // characters and one '=': 44 in all.
    const QByteArray encoded = QByteArray(key.data(), static_cast<qsizetype>(key.size()))
                                   .toBase64(QByteArray::Base64UrlEncoding);
    return encoded.toStdString();
}

std::string BucketKeyProvider::decodeKey(std::string_view text) {
    // Without the abort flag Qt skips characters outside the alphabet, so a damaged text could
    // still give bytes.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())),
        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        throw std::runtime_error("The key text is not URL-safe base64");
    }
    // Valid base64 can still have the wrong length: 40 characters without padding decode to 30
    // bytes and are refused.
    if (decoded.decoded.size() != static_cast<qsizetype>(keySize)) {
        throw std::runtime_error("The key text decodes to " +
                                 std::to_string(decoded.decoded.size()) + " bytes instead of 32");
    }
    return decoded.decoded.toStdString();
}

}  // namespace melvora
