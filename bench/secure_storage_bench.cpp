// The encrypted buckets against a baseline that moves the same bytes through plain
// AES-256-CBC and a file append: the ratio of each pair is what the store adds (framing,
// CRC, the in-memory index, the lock, coroutine tasks).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "bench/temp_folder.hpp"
#include "melvora_core/helpers/secure_storage/box.hpp"
#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "support/in_memory_secret_store.hpp"

namespace melvora {
namespace {

namespace fs = std::filesystem;

// 5,242,880 bytes, a multiple of the 16-byte AES block, so padding adds one whole block. With the
// IV, the encrypted baseline record is 5,242,912 bytes.
constexpr std::size_t largeSize = 5 * 1024 * 1024;
constexpr int smallCount = 10000;
// Also a multiple of 16: 64 bytes of text become 80 of cipher text, 96 with the IV and 100 with
// the length prefix.
constexpr std::size_t smallSize = 64;

// Exactly 32 bytes, the key size of AES-256. OpenSSL is given only a pointer to the key and reads
// that many bytes, so a shorter string would be read past its end.
std::string benchKey() {
    return std::string(32, '\x2a');
}

// The offset keeps all keys the same length: 0 gives "key-100000" and 9999 gives "key-109999", so
// records do not vary in size with the index.
std::string smallKey(int i) {
    return "key-" + std::to_string(100000 + i);
}

std::string smallValue(int i) {
    std::string value = R"({"songId":)" + std::to_string(i) + R"(,"segmentId":7})";
    // Pads with spaces to a fixed size. The text is at most 29 characters, for index 9999, so
    // resize never cuts it.
    value.resize(smallSize, ' ');
    return value;
}

// A fresh folder per benchmark, removed at its end.
class Folder : public bench::TempFolder {
public:
    explicit Folder(const std::string& name) : TempFolder("melvora_bucket_bench_" + name) {}
};

// Plain AES-256-CBC with a random IV: IV followed by the cipher text.
std::string encrypt(EVP_CIPHER_CTX* context, const std::string& key, const std::string& plain) {
    // Room for the IV, the text and up to one block of padding. For 64 bytes that is 96, all of it
    // used; other lengths leave spare bytes, which the final resize removes.
    std::string out(16 + plain.size() + 16, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    // The IV is written straight into the front of the output, where decrypt() expects it, and the
    // init call below reads it from there.
    RAND_bytes(bytes, 16);
    int written = 0;
    int last = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()), bytes);
    EVP_EncryptUpdate(context, bytes + 16, &written,
                      reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    // Writes the padded last block behind what Update produced; its position depends on written,
    // so the order of the two calls matters. For 64 bytes, Update gives 64 and Final 16.
    EVP_EncryptFinal_ex(context, bytes + 16 + written, &last);
    out.resize(16 + static_cast<std::size_t>(written + last));
    return out;
}

// Takes the layout encrypt() produces, so region must hold at least the 16-byte IV and one cipher
// block; a size under 16 would make the cipher length negative.
std::string decrypt(EVP_CIPHER_CTX* context, const std::string& key, const char* region,
                    std::size_t size) {
    // The buffer is larger than the text needs because Update may write up to one block more than
    // its input: size - 16 + 16 bytes at most.
    std::string out(size, '\0');
    int written = 0;
    int last = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(region);
    EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()), bytes);
    EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written, bytes + 16,
                      static_cast<int>(size - 16));
    // Update holds back the last block until this call checks and strips its padding. For 80
    // cipher bytes Update gives 64 and Final 0, which restores the 64-byte value.
    EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + written, &last);
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

// Owns one OpenSSL context, reused across records so that its allocation is not paid for each one.
// Hand it on by reference: a copy would hold the same pointer, and both destructors would free it.
struct Cipher {
    Cipher() : context(EVP_CIPHER_CTX_new()) {}
    ~Cipher() { EVP_CIPHER_CTX_free(context); }
    EVP_CIPHER_CTX* context;
};

std::string readFile(const fs::path& path) {
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    // Sized from the file up front, so one fread takes in everything without the string growing;
    // the resize below drops whatever was not read.
    std::string bytes(fs::file_size(path), '\0');
    const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    bytes.resize(read);
    return bytes;
}

// Appends each record with its own write call, as the store does.
void appendRecords(const fs::path& path, const std::vector<std::string>& records) {
    // Append mode creates the file when it is absent and otherwise adds to its end, so callers
    // that repeat must remove the file first.
    std::FILE* file = std::fopen(path.string().c_str(), "ab");
    for (const std::string& record : records) {
        std::fwrite(record.data(), 1, record.size(), file);
        // Without the flush, stdio would gather many 100-byte records into one write, and the
        // baseline would look cheaper than a store that writes each record. It hands data to the
        // system and does not force it to disk.
        std::fflush(file);
    }
    std::fclose(file);
}

// Small baseline records: a 4-byte length, then IV and cipher text.
std::string lengthPrefixed(const std::string& record) {
    // Stored lowest byte first, the order forEachRecord() reads: a 96-byte record is prefixed with
    // 96, 0, 0, 0.
    const auto size = static_cast<std::uint32_t>(record.size());
    std::string out{static_cast<char>(size), static_cast<char>(size >> 8),
                    static_cast<char>(size >> 16), static_cast<char>(size >> 24)};
    return out + record;
}

// Tasks of the store complete without waiting when the secret store answers at once.
template <class T>
T finished(QCoro::Task<T> task) {
    // The result is shared with the coroutine, so a task that suspends and resumes later still
    // writes to live memory after this function has thrown. The optional also spares T a default
    // constructor.
    auto result = std::make_shared<std::optional<T>>();
    // Both values come in as parameters, not captures, because a coroutine copies its parameters
    // into its own frame, while captures would live only as long as the lambda.
    auto keep = [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> r) -> QCoro::Task<> {
        r->emplace(co_await std::move(t));
    };
    auto running = keep(std::move(task), result);
    // QCoro tasks start running when called, so a task that never waits has already filled the
    // result here. One that ended with an exception leaves it empty too and is reported by this
    // same error.
    if (!*result) {
        throw std::logic_error("the task did not finish at once");
    }
    return std::move(**result);
}

// A task without a value leaves nothing to inspect, so a shared flag set after the await stands
// for completion.
void finished(QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    auto keep = [](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await std::move(t);
        *d = true;
    };
    auto running = keep(std::move(task), done);
    if (!*done) {
        throw std::logic_error("the task did not finish at once");
    }
}

// --- Opening ----------------------------------------------------------------------------

void openBucketWithOne5MBValue(benchmark::State& state) {
    Folder folder("open_large");
    // The handle is a temporary that ends with this statement, so the loop opens the bucket afresh
    // without it.
    Box::open(folder.path(), "mix", benchKey())->put("programme", std::string(largeSize, 'm'));
    for (auto _ : state) {
        // The box is destroyed at the end of each pass, so the time covers opening, reading the
        // value and letting go of the box.
        auto box = Box::open(folder.path(), "mix", benchKey());
        benchmark::DoNotOptimize(box->get("programme"));
    }
    // Counts the plain bytes, not the encrypted ones, so this rate compares directly with that of
    // the baseline.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largeSize));
}
BENCHMARK(openBucketWithOne5MBValue)->Unit(benchmark::kMillisecond);

void baselineReadAndDecrypt5MB(benchmark::State& state) {
    Folder folder("baseline_read_large");
    Cipher cipher;
    const fs::path file = folder.path() / "plain.bin";
    appendRecords(file, {encrypt(cipher.context, benchKey(), std::string(largeSize, 'm'))});
    for (auto _ : state) {
        const std::string bytes = readFile(file);
        const std::string value = decrypt(cipher.context, benchKey(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(value.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largeSize));
}
BENCHMARK(baselineReadAndDecrypt5MB)->Unit(benchmark::kMillisecond);

void openBucketWith10000SmallEntries(benchmark::State& state) {
    Folder folder("open_small");
    {
        // The inner scope ends this handle before the timed loop opens the same bucket again.
        auto box = Box::open(folder.path(), "history", benchKey());
        for (int i = 0; i < smallCount; ++i) {
            box->put(smallKey(i), smallValue(i));
        }
    }
    for (auto _ : state) {
        auto box = Box::open(folder.path(), "history", benchKey());
        benchmark::DoNotOptimize(box->size());
    }
    state.SetItemsProcessed(state.iterations() * smallCount);
}
BENCHMARK(openBucketWith10000SmallEntries)->Unit(benchmark::kMillisecond);

// The 10,000 small values encrypted one by one into `file`, each behind its length.
void writeSmallRecords(Cipher& cipher, const fs::path& file) {
    std::vector<std::string> records;
    for (int i = 0; i < smallCount; ++i) {
        // Encrypts everything before the file is touched, which is fine for preparing data but
        // would not time writing record by record.
        records.push_back(lengthPrefixed(encrypt(cipher.context, benchKey(), smallValue(i))));
    }
    appendRecords(file, records);
}

// Calls `record` with each record's bytes and size, in file order.
template <class Record>
void forEachRecord(const std::string& bytes, Record record) {
    // Steps by the prefix plus the record, so offsets run 0, 100, 200 and end at 1,000,000 after
    // 10,000 small records. The bytes must hold whole records, as the prefixes are followed
    // without a bounds check.
    for (std::size_t at = 0; at < bytes.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::size_t size = p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24);
        // The pointer leads into bytes, so a callback that keeps the data has to copy it.
        record(p + 4, size);
        at += 4 + size;
    }
}

void baselineReadAndDecrypt10000Small(benchmark::State& state) {
    Folder folder("baseline_read_small");
    Cipher cipher;
    const fs::path file = folder.path() / "plain.bin";
    writeSmallRecords(cipher, file);
    for (auto _ : state) {
        const std::string bytes = readFile(file);
        std::vector<std::string> values;
        // Reserved so that growth of the vector does not enter the time of decrypting.
        values.reserve(smallCount);
        forEachRecord(bytes, [&](const unsigned char* record, std::size_t size) {
            values.push_back(
                decrypt(cipher.context, benchKey(), reinterpret_cast<const char*>(record), size));
        });
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * smallCount);
}
BENCHMARK(baselineReadAndDecrypt10000Small)->Unit(benchmark::kMillisecond);

// The same with the key scheduled once and only the IV set per record, as the store does:
// the cost of the cipher itself, without setting it up 10,000 times.
void baselineReadAndDecrypt10000SmallKeyedOnce(benchmark::State& state) {
    Folder folder("baseline_read_small_keyed_once");
    Cipher cipher;
    const fs::path file = folder.path() / "plain.bin";
    writeSmallRecords(cipher, file);
    const std::string key = benchKey();
    // Sets cipher and key but no IV. It has to come before the loop, as the inits inside rely on
    // the key schedule left in the context.
    EVP_DecryptInit_ex(cipher.context, EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()), nullptr);
    for (auto _ : state) {
        const std::string bytes = readFile(file);
        std::vector<std::string> values;
        values.reserve(smallCount);
        forEachRecord(bytes, [&](const unsigned char* iv, std::size_t size) {
            std::string out(size, '\0');
            int written = 0;
            int last = 0;
            // Null cipher and key keep those already set; only the IV changes and the state of the
            // previous record is reset.
            EVP_DecryptInit_ex(cipher.context, nullptr, nullptr, nullptr, iv);
            EVP_DecryptUpdate(cipher.context, reinterpret_cast<unsigned char*>(out.data()),
                              &written, iv + 16, static_cast<int>(size - 16));
            EVP_DecryptFinal_ex(cipher.context,
                                reinterpret_cast<unsigned char*>(out.data()) + written, &last);
            out.resize(static_cast<std::size_t>(written + last));
            values.push_back(std::move(out));
        });
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * smallCount);
}
BENCHMARK(baselineReadAndDecrypt10000SmallKeyedOnce)->Unit(benchmark::kMillisecond);

// --- Writing ----------------------------------------------------------------------------

void write5MBValue(benchmark::State& state) {
    Folder folder("write_large");
    auto box = Box::open(folder.path(), "mix", benchKey());
    const std::string value(largeSize, 'm');
    for (auto _ : state) {
        state.PauseTiming();
        // Emptying the bucket is kept out of the timing, so each pass measures a put into a
        // cleared bucket.
        box->clear();
        // The copy is made while the clock is stopped and then moved in, so the caller's own 5 MB
        // copy is not charged to put(). The original stays for the next pass.
        std::string copy = value;
        state.ResumeTiming();
        box->put("programme", std::move(copy));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largeSize));
}
BENCHMARK(write5MBValue)->Unit(benchmark::kMillisecond);

void baselineEncryptAndAppend5MB(benchmark::State& state) {
    Folder folder("baseline_write_large");
    Cipher cipher;
    const fs::path file = folder.path() / "plain.bin";
    const std::string value(largeSize, 'm');
    for (auto _ : state) {
        state.PauseTiming();
        // A missing file is no error for remove, so the first pass works too; later passes start
        // without the previous record.
        fs::remove(file);
        state.ResumeTiming();
        appendRecords(file, {encrypt(cipher.context, benchKey(), value)});
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largeSize));
}
BENCHMARK(baselineEncryptAndAppend5MB)->Unit(benchmark::kMillisecond);

void write10000SmallValues(benchmark::State& state) {
    Folder folder("write_small");
    auto box = Box::open(folder.path(), "history", benchKey());
    for (auto _ : state) {
        state.PauseTiming();
        box->clear();
        state.ResumeTiming();
        for (int i = 0; i < smallCount; ++i) {
            // Building the key and value strings is timed as well; the baseline likewise builds
            // its values inside its loop, but has no keys.
            box->put(smallKey(i), smallValue(i));
        }
    }
    state.SetItemsProcessed(state.iterations() * smallCount);
}
BENCHMARK(write10000SmallValues)->Unit(benchmark::kMillisecond);

// The same through SecureStorage: adds a task per write.
void secureStorageSet10000SmallValues(benchmark::State& state) {
    Folder folder("set_small");
    auto secrets = std::make_shared<testing::InMemorySecretStore>();
    // The secret is put in place before the provider is built, under the provider's own name and
    // encoding, with the same key bytes as the other benchmarks.
    secrets->secrets[std::string(BucketKeyProvider::secretName)] =
        BucketKeyProvider::encodeKey(benchKey());
    auto keys = std::make_shared<BucketKeyProvider>(secrets, folder.path() / "keyList.txt");
    auto storage = finished(SecureStorage::instance(folder.path(), "history", keys));
    for (auto _ : state) {
        state.PauseTiming();
        finished(storage->clear());
        state.ResumeTiming();
        for (int i = 0; i < smallCount; ++i) {
            // Each write runs to completion before the next begins. The time includes the small
            // wrapper coroutine and shared flag that finished() creates per call.
            finished(storage->set(smallKey(i), smallValue(i)));
        }
    }
    state.SetItemsProcessed(state.iterations() * smallCount);
}
BENCHMARK(secureStorageSet10000SmallValues)->Unit(benchmark::kMillisecond);

void baselineEncryptAndAppend10000Small(benchmark::State& state) {
    Folder folder("baseline_write_small");
    Cipher cipher;
    const fs::path file = folder.path() / "plain.bin";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(file);
        state.ResumeTiming();
        // The file stays open for all 10,000 records, so opening is paid once per pass, while each
        // record is encrypted, written and flushed in turn, giving 1,000,000 bytes in all.
        std::FILE* out = std::fopen(file.string().c_str(), "ab");
        for (int i = 0; i < smallCount; ++i) {
            const std::string record =
                lengthPrefixed(encrypt(cipher.context, benchKey(), smallValue(i)));
            std::fwrite(record.data(), 1, record.size(), out);
            std::fflush(out);
        }
        std::fclose(out);
    }
    state.SetItemsProcessed(state.iterations() * smallCount);
}
BENCHMARK(baselineEncryptAndAppend10000Small)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace melvora

BENCHMARK_MAIN();
