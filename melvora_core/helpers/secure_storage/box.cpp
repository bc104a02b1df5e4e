#include "melvora_core/helpers/secure_storage/box.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <optional>
#include <system_error>

#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"
#include "platform/paths.hpp"

namespace melvora {

namespace {

// AES works on blocks of 16 bytes, and CBC takes an IV of one block.
constexpr std::size_t ivSize = 16;
constexpr std::size_t blockSize = 16;
constexpr unsigned char textValueType = 4;
constexpr std::size_t valueHeaderSize = 5;  // type byte and UTF-8 byte count
// Frame overhead: length (4), key type (1), key length (1), CRC (4).
constexpr std::size_t frameOverhead = 10;
// OpenSSL takes int lengths: feed large values in block-aligned pieces.
constexpr std::size_t cipherChunk = std::size_t{1} << 30;

// Puts the number together from single bytes, lowest first, so the result depends neither on the
// byte order of the processor nor on alignment: 2C 00 00 00 gives 44.
std::uint32_t readUint32(const unsigned char* bytes) noexcept {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void writeUint32(unsigned char* bytes, std::uint32_t value) noexcept {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}

// Continues the CRC from keyCheck instead of 0. Writer and reader must pass the same range: the
// whole frame, its length field included, without the last 4 bytes.
std::uint32_t frameCrc(std::uint32_t keyCheck, const unsigned char* bytes, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(keyCheck, bytes, size));
}

// CRC-32 of the SHA-256 digest of the key: the seed of every frame CRC, so frames written
// with another key fail their check.
std::uint32_t keyCheckValue(std::string_view key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &digestSize, EVP_sha256(), nullptr) != 1) {
        throw BoxError("Cannot compute the SHA-256 digest of the bucket key");
    }
    return static_cast<std::uint32_t>(crc32_z(0, digest, digestSize));
}

// PKCS#7 adds 1 to 16 bytes, so a full last block is followed by a whole block of padding. With
// the 5 header bytes, a 10-byte value gives 16 + 16 = 32 bytes and an 11-byte value 16 + 32 = 48.
// Even an empty value takes 32, which keeps it distinct from a deletion, whose value size is 0.
std::size_t encryptedSize(std::size_t valueSize) {
    const std::size_t serialised = valueHeaderSize + valueSize;
    return ivSize + blockSize * (serialised / blockSize + 1);
}

struct CodePoint {
    char32_t value = 0;
    bool valid = false;
};

bool isContinuation(char byte) noexcept {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

CodePoint decodeAt(std::string_view text, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        return {lead, true};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return {};
    }
    if (at + length > text.size()) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(text[at + i])) {
            return {};
        }
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    // An overlong form would give a second spelling of a character.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF || value < smallest[length]) {
        return {};
    }
    return {value, true};
}

// Position of a code point in UTF-16 code unit order: characters above U+FFFF start with a
// surrogate (U+D800..U+DBFF), so they come after U+D7FF and before U+E000.
std::uint32_t utf16Rank(char32_t value) noexcept {
    if (value < 0xD800) {
        return value;
    }
    // U+10000..U+10FFFF land on 0xD800..0x10D7FF, below the 0x11E000 where U+E000 lands, so the
    // three ranges cannot overlap.
    if (value >= 0x10000) {
        return 0xD800 + (value - 0x10000);
    }
    return 0x110000 + value;
}

// The token of the key order at `at`: its rank and its length in bytes.
std::pair<std::uint32_t, std::size_t> tokenAt(std::string_view text, std::size_t at) noexcept {
    const CodePoint point = decodeAt(text, at);
    if (!point.valid) {
        return {0x120000 + static_cast<unsigned char>(text[at]), 1};
    }
    const std::size_t length =
        point.value < 0x80 ? 1 : (point.value < 0x800 ? 2 : (point.value < 0x10000 ? 3 : 4));
    return {utf16Rank(point.value), length};
}

}  // namespace

int compareUtf16CodeUnits(std::string_view a, std::string_view b) noexcept {
    // Both texts are read as a sequence of tokens from their start: a well-formed character
    // ranks by its UTF-16 code units, any other byte ranks alone after every character. Each
    // text has one such reading and gives it back, so the order is total on any bytes and,
    // for valid UTF-8, is the UTF-16 code unit order.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // Two ASCII bytes are two whole characters (no character's bytes include one).
        if (static_cast<unsigned char>(a[i]) < 0x80 && static_cast<unsigned char>(b[j]) < 0x80) {
            if (a[i] != b[j]) {
                return a[i] < b[j] ? -1 : 1;
            }
            ++i;
            ++j;
            continue;
        }
        const auto [left, leftLength] = tokenAt(a, i);
        const auto [right, rightLength] = tokenAt(b, j);
        if (left != right) {
            return left < right ? -1 : 1;
        }
        i += leftLength;
        j += rightLength;
    }
    const bool aLeft = i < a.size();
    const bool bLeft = j < b.size();
    return aLeft == bLeft ? 0 : (aLeft ? 1 : -1);
}

bool BoxKeyOrder::operator()(const BoxKey& a, const BoxKey& b) const noexcept {
    if (a.type != b.type) {
        return a.type == BoxKey::Type::integer;
    }
    if (a.type == BoxKey::Type::integer) {
        // Reads 4 bytes without looking at the size, so an integer key must hold exactly 4; load
        // admits no other. The numbers compare as unsigned.
        auto number = [](const std::string& bytes) {
            return readUint32(reinterpret_cast<const unsigned char*>(bytes.data()));
        };
        return number(a.bytes) < number(b.bytes);
    }
    return compareUtf16CodeUnits(a.bytes, b.bytes) < 0;
}

// The suffixes are joined to the name as text, so a dot in the name survives: "a.b" gives
// "a.b.box".
BoxFiles BoxFiles::of(const std::filesystem::path& folder, std::string_view name) {
    const std::string base(name);
    return BoxFiles{folder / pathFromUtf8(base + ".box"), folder / pathFromUtf8(base + ".boxc"),
                    folder / pathFromUtf8(base + ".lock"),
                    folder / pathFromUtf8(base + ".unreadable")};
}

// AES-256-CBC with PKCS#7 padding of serialised text values. The cipher is fetched and the
// key scheduled once per box: each frame only sets its IV, since a bucket of many small
// entries would otherwise spend more on setting up the cipher than on decrypting.
class Box::Cipher {
public:
    explicit Cipher(std::string_view key)
        : cipher_(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr)),
          encryption_(EVP_CIPHER_CTX_new()),
          decryption_(EVP_CIPHER_CTX_new()) {
        if (!cipher_ || !encryption_ || !decryption_) {
            throw BoxError("Cannot create a cipher context");
        }
        const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
        if (EVP_EncryptInit_ex2(encryption_.get(), cipher_.get(), keyBytes, nullptr, nullptr) !=
                1 ||
            EVP_DecryptInit_ex2(decryption_.get(), cipher_.get(), keyBytes, nullptr, nullptr) !=
                1) {
            throw BoxError("Cannot set up the cipher with the bucket key");
        }
    }

    // A copy would share context_ and free it a second time.
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    // Writes a fresh IV and the encrypted serialised value, encryptedSize(value.size())
    // bytes, at `out`.
    void encrypt(std::string_view value, unsigned char* out) {
        if (RAND_bytes(out, static_cast<int>(ivSize)) != 1) {
            throw BoxError("Cannot draw a random initialisation vector");
        }
        EVP_CIPHER_CTX* context = encryption_.get();
        if (EVP_EncryptInit_ex2(context, nullptr, nullptr, out, nullptr) != 1) {
            throw BoxError("Cannot start the encryption");
        }
        unsigned char header[valueHeaderSize];
        header[0] = textValueType;
        writeUint32(header + 1, static_cast<std::uint32_t>(value.size()));
        unsigned char* cipherText = out + ivSize;
        int written = 0;
        std::size_t total = 0;
        if (EVP_EncryptUpdate(context, cipherText, &written, header, sizeof header) != 1) {
            throw BoxError("Cannot encrypt the value");
        }
        total += static_cast<std::size_t>(written);
        for (std::size_t at = 0; at < value.size(); at += cipherChunk) {
            const std::size_t piece = std::min(cipherChunk, value.size() - at);
            if (EVP_EncryptUpdate(context, cipherText + total, &written,
                                  reinterpret_cast<const unsigned char*>(value.data() + at),
                                  static_cast<int>(piece)) != 1) {
                throw BoxError("Cannot encrypt the value");
            }
            total += static_cast<std::size_t>(written);
        }
        if (EVP_EncryptFinal_ex(context, cipherText + total, &written) != 1) {
            throw BoxError("Cannot encrypt the value");
        }
    }

    // The text value of an encrypted region (IV and cipher text), or nothing when it does
    // not decrypt and decode.
    std::optional<std::string> decrypt(const unsigned char* region, std::size_t size) {
        if (size < ivSize + blockSize || (size - ivSize) % blockSize != 0) {
            return std::nullopt;
        }
        EVP_CIPHER_CTX* context = decryption_.get();
        if (EVP_DecryptInit_ex2(context, nullptr, nullptr, region, nullptr) != 1) {
            return std::nullopt;
        }
        const unsigned char* cipherText = region + ivSize;
        const std::size_t cipherSize = size - ivSize;
        std::string plain(cipherSize + blockSize, '\0');
        auto* out = reinterpret_cast<unsigned char*>(plain.data());
        std::size_t total = 0;
        int written = 0;
        for (std::size_t at = 0; at < cipherSize; at += cipherChunk) {
            const std::size_t piece = std::min(cipherChunk, cipherSize - at);
            if (EVP_DecryptUpdate(context, out + total, &written, cipherText + at,
                                  static_cast<int>(piece)) != 1) {
                return std::nullopt;
            }
            total += static_cast<std::size_t>(written);
        }
        if (EVP_DecryptFinal_ex(context, out + total, &written) != 1) {
            return std::nullopt;
        }
        total += static_cast<std::size_t>(written);
        if (total < valueHeaderSize || out[0] != textValueType ||
            readUint32(out + 1) != total - valueHeaderSize) {
            return std::nullopt;
        }
        plain.resize(total);
        plain.erase(0, valueHeaderSize);
        return plain;
    }

private:
    struct CipherFree {
        void operator()(EVP_CIPHER* cipher) const noexcept { EVP_CIPHER_free(cipher); }
    };
    // Freeing a context cleanses its key schedule.
    struct ContextFree {
        void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
    };

    std::unique_ptr<EVP_CIPHER, CipherFree> cipher_;
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> encryption_;
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> decryption_;
};

// Touches no file, so that open can take the lock before anything else happens on the disk.
Box::Box(BoxFiles files, std::string_view key)
    : files_(std::move(files)),
      cipher_(std::make_unique<Cipher>(key)),
      keyCheck_(keyCheckValue(key)) {}

// Defined here because deleting cipher_ needs the complete Cipher. Members are destroyed in
// reverse order of declaration, so data_ is closed before lock_ lets another opener in.
Box::~Box() = default;

// Key and name are checked before anything is created. A path separator is refused because the
// name becomes part of the file names in `folder`. When a later step throws, the box is destroyed
// on the way out and its lock released with it.
std::unique_ptr<Box> Box::open(const std::filesystem::path& folder, const std::string& name,
                               std::string_view key) {
    if (key.size() != keySize) {
        throw BoxError("The bucket key must be 32 bytes long, not " + std::to_string(key.size()));
    }
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) {
        throw BoxError("Invalid bucket name \"" + name + "\"");
    }
    std::filesystem::create_directories(folder);
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<Box> box(new Box(BoxFiles::of(folder, name), key));
    // The lock comes first: the recovery below must not touch the files of a box that is
    // being compacted by its holder.
    box->lock_ = BoxFile::openOrCreate(box->files_.lock);
    if (!box->lock_.tryLockExclusive()) {
        throw BoxError("The bucket \"" + name + "\" in " + pathToUtf8(folder) +
                       " is already open: its lock file " + pathToUtf8(box->files_.lock) +
                       " is held");
    }
    box->recoverFiles();
    // Must follow the recovery: opening creates a missing data file, and recoverFiles would then
    // take a complete copy for a leftover and delete it.
    box->data_ = BoxFile::openOrCreate(box->files_.data);
    box->load();
    return box;
}

void Box::recoverFiles() {
    const bool dataExists = std::filesystem::exists(files_.data);
    const bool copyExists = std::filesystem::exists(files_.compactionCopy);
    if (!dataExists && copyExists) {
        // The compaction copy is complete before the rename starts: it is the box.
        replaceFile(files_.compactionCopy, files_.data);
    } else if (dataExists && copyExists) {
        // Compaction stopped before the rename: the data file is whole, the copy may not be.
        std::filesystem::remove(files_.compactionCopy);
    }
}

void Box::load() {
    const std::string content = data_.readAll();
    const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
    const std::size_t size = content.size();
    std::size_t at = 0;
    const char* damage = nullptr;
    const BoxKeyOrder order;
    while (at < size) {
        if (size - at < 4) {
            damage = "an incomplete frame";
            break;
        }
        const std::uint32_t length = readUint32(bytes + at);
        if (length < 8) {
            damage = "a frame with an impossible length";
            break;
        }
        if (length > size - at) {
            damage = "an incomplete frame";
            break;
        }
        if (frameCrc(keyCheck_, bytes + at, length - 4) != readUint32(bytes + at + length - 4)) {
            damage = "a frame that fails its check";
            break;
        }
        if (length < frameOverhead) {
            damage = "a frame too short for its fields";
            break;
        }
        const unsigned char type = bytes[at + 4];
        if (type > static_cast<unsigned char>(BoxKey::Type::text)) {
            throw BoxError("The bucket file " + pathToUtf8(files_.data) +
                           " holds a frame with the unknown key type " + std::to_string(type) +
                           " at offset " + std::to_string(at));
        }
        const std::size_t keyLength = bytes[at + 5];
        if (frameOverhead + keyLength > length ||
            (type == static_cast<unsigned char>(BoxKey::Type::integer) && keyLength != 4)) {
            damage = "a frame whose key does not fit it";
            break;
        }
        BoxKey key{static_cast<BoxKey::Type>(type), content.substr(at + 6, keyLength)};
        const std::size_t valueSize = length - frameOverhead - keyLength;
        // Files are often written in key order: a key after the last one needs no search.
        auto found = entries_.end();
        if (entries_.empty() || !order(std::prev(entries_.end())->first, key)) {
            found = entries_.lower_bound(key);
        }
        const bool known = found != entries_.end() && !order(key, found->first);
        if (valueSize == 0) {
            if (known) {
                entries_.erase(found);
                ++superseded_;
            }
        } else {
            auto value = cipher_->decrypt(bytes + at + 6 + keyLength, valueSize);
            if (!value) {
                // Checked but undecodable: keep the consistent prefix, as for a damaged frame.
                damage = "a frame whose value does not decrypt";
                break;
            }
            Entry entry{std::move(*value), at, length};
            if (known) {
                found->second = std::move(entry);
                ++superseded_;
            } else {
                entries_.emplace_hint(found, std::move(key), std::move(entry));
            }
        }
        at += length;
    }
    end_ = at;
    if (damage != nullptr) {
        cutDamage(at, size - at, damage);
    }
}

// `offset` is the end of the good prefix. Above 0 the tail alone is cut; at 0 not even the first
// frame was accepted, and the file is moved aside instead.
void Box::cutDamage(std::uint64_t offset, std::uint64_t bytes, std::string_view damage) {
    const std::string found = "The bucket file " + pathToUtf8(files_.data) + " holds " +
                              std::string(damage) + " at offset " + std::to_string(offset);
    if (offset > 0) {
        data_.truncate(offset);
        logger(found + ": the " + std::to_string(bytes) + " bytes from there were cut",
               LogLevel::warning);
        return;
    }
    // Nothing is readable, as when the file was written with another key (a lost key,
    // another account's): the box opens empty, and the file is kept for whoever can read it.
    const std::string opensEmpty =
        found +
        "; nothing of it is readable (a file written with another key fails at its first "
        "frame): the bucket opens empty";
    try {
        renameFile(files_.data, files_.unreadable);
    } catch (...) {
        const std::string cause = errorText(std::current_exception());
        // The rename failed, so data_ still refers to the file under its own name. If this throws
        // as well, the opening fails.
        data_.truncate(0);
        logger(opensEmpty + " and its " + std::to_string(bytes) +
                   " bytes were cut, as the file could not be set aside: " + cause,
               LogLevel::warning);
        return;
    }
    logger(opensEmpty + " and the file (" + std::to_string(bytes) + " bytes) was set aside as " +
               pathToUtf8(files_.unreadable),
           LogLevel::warning);
    try {
        flushFolderOf(files_.unreadable);
    } catch (...) {
        // Should the rename be undone by a power loss, the next opening sets it aside again.
    }
    // Until here data_ refers to the file that was moved aside. The assignment closes it and
    // starts an empty data file, which matches the empty entries_ and an end_ of 0.
    data_ = BoxFile::openOrCreate(files_.data);
}

const std::string* Box::get(std::string_view key) const noexcept {
    // Building the key allocates memory and may throw; that is answered like a missing key.
    try {
        const auto found = entries_.find(BoxKey::text(key));
        return found == entries_.end() ? nullptr : &found->second.value;
    } catch (...) {
        return nullptr;
    }
}

std::vector<std::string> Box::values() const {
    std::vector<std::string> values;
    values.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) {
        values.push_back(entry.value);
    }
    return values;
}

// Entries are indexed by key alone, so this compares every value in turn.
std::vector<BoxKey> Box::keysHolding(std::string_view value) const {
    std::vector<BoxKey> keys;
    for (const auto& [key, entry] : entries_) {
        if (entry.value == value) {
            keys.push_back(key);
        }
    }
    return keys;
}

std::vector<std::pair<std::string, std::string>> Box::textEntries() const {
    std::vector<std::pair<std::string, std::string>> entries;
    // An upper bound, as integer keys are skipped below.
    entries.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) {
        if (key.type == BoxKey::Type::text) {
            entries.emplace_back(key.bytes, entry.value);
        }
    }
    return entries;
}

// A null `value` builds a deletion, a frame without a value region. The frame is complete in
// memory before anything is written.
std::string Box::buildFrame(const BoxKey& key, const std::string* value) const {
    // The key length is stored in a single byte.
    if (key.bytes.size() > maxKeyLength) {
        throw BoxError("A bucket key text may have at most 255 bytes, not " +
                       std::to_string(key.bytes.size()));
    }
    const std::size_t valueSize = value == nullptr ? 0 : encryptedSize(value->size());
    // Summed in 64 bits, so that a total too large for the 32-bit length field is noticed and not
    // wrapped.
    const std::uint64_t length =
        static_cast<std::uint64_t>(frameOverhead) + key.bytes.size() + valueSize;
    if (length > UINT32_MAX) {
        throw BoxError("The value is too large for a bucket frame");
    }
    std::string frame(static_cast<std::size_t>(length), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(frame.data());
    writeUint32(bytes, static_cast<std::uint32_t>(length));
    bytes[4] = static_cast<unsigned char>(key.type);
    bytes[5] = static_cast<unsigned char>(key.bytes.size());
    std::memcpy(bytes + 6, key.bytes.data(), key.bytes.size());
    if (value != nullptr) {
        cipher_->encrypt(*value, bytes + 6 + key.bytes.size());
    }
    // Comes last because the CRC covers the length, the key and the cipher text.
    writeUint32(bytes + length - 4, frameCrc(keyCheck_, bytes, length - 4));
    return frame;
}

void Box::ensureDataOpen() {
    if (data_.isOpen()) {
        return;
    }
    // A compaction renamed the file but could not open it again.
    BoxFile data = BoxFile::openOrCreate(files_.data);
    // Opening creates a missing file, so one that vanished shows up here as too short. data_ is
    // assigned only after this check; otherwise the next change would find it open and skip the
    // check.
    if (data.size() < end_) {
        throw BoxError("The bucket file " + pathToUtf8(files_.data) +
                       " is shorter than what was written to it");
    }
    data_ = std::move(data);
}

void Box::appendFrame(const std::string& frame) {
    try {
        data_.writeAt(end_, frame);
    } catch (...) {
        // Drop whatever part was written; should that fail too, the next frame goes to the
        // same place anyway and the opening cuts any remainder.
        try {
            data_.truncate(end_);
        } catch (...) {
        }
        throw;
    }
    // Moves only after the whole frame is written, so a failed write leaves no gap. The write is
    // not synced to the disk here.
    end_ += frame.size();
}

// Memory is changed before the file, so that steps that may run out of memory are over when the
// frame is written. After a successful append nothing more can fail the call.
void Box::put(std::string_view key, std::string value) {
    ensureDataOpen();
    BoxKey boxKey = BoxKey::text(key);
    const std::string frame = buildFrame(boxKey, &value);
    // Takes end_ before the append moves it: this is where the frame will start.
    Entry entry{std::move(value), end_, static_cast<std::uint32_t>(frame.size())};
    std::optional<Entry> previous;
    auto found = entries_.find(boxKey);
    if (found != entries_.end()) {
        previous = std::move(found->second);
        found->second = std::move(entry);
    } else {
        found = entries_.emplace(std::move(boxKey), std::move(entry)).first;
    }
    try {
        appendFrame(frame);
    } catch (...) {
        // Puts the old value back with its old offset and length, or drops the new entry, so
        // memory matches the file again.
        if (previous) {
            found->second = std::move(*previous);
        } else {
            entries_.erase(found);
        }
        throw;
    }
    if (previous) {
        ++superseded_;
    }
    compactIfDue();
}

void Box::remove(const BoxKey& key) {
    ensureDataOpen();
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        return;
    }
    // Built before the entry is taken out: a failure here leaves the map untouched.
    const std::string frame = buildFrame(key, nullptr);
    // Extracting keeps the entry alive in its node, so putting it back after a failed write needs
    // no new memory.
    auto node = entries_.extract(found);
    try {
        appendFrame(frame);
    } catch (...) {
        entries_.insert(std::move(node));
        throw;
    }
    ++superseded_;
    compactIfDue();
}

void Box::clear() {
    ensureDataOpen();
    // Truncation can fail and therefore comes before the changes in memory, which cannot.
    data_.truncate(0);
    entries_.clear();
    end_ = 0;
    superseded_ = 0;
    compactionRetryAt_ = 0;
}

// With 400 live entries, 61 superseded ones are enough (61 / 400 = 0.1525); with 500 it takes 76,
// since 75 / 500 is exactly the ratio and does not exceed it. A failure at 61 puts the next
// attempt off until 122.
void Box::compactIfDue() noexcept {
    if (superseded_ <= compactionMinimum || superseded_ < compactionRetryAt_) {
        return;
    }
    // Without live entries the ratio has no divisor; compaction then leaves an empty file.
    if (!entries_.empty() &&
        static_cast<double>(superseded_) / static_cast<double>(entries_.size()) <=
            compactionRatio) {
        return;
    }
    try {
        compact();
        compactionRetryAt_ = 0;
    } catch (...) {
        // The change itself is written; the file only stays longer than needed. Each attempt
        // rewrites and syncs the whole file, so not again on every change.
        compactionRetryAt_ = 2 * superseded_;
        logger("The bucket file " + pathToUtf8(files_.data) + " could not be compacted with " +
                   std::to_string(superseded_) + " superseded entries; it is tried again at " +
                   std::to_string(compactionRetryAt_) +
                   " superseded entries or at the next opening: " +
                   errorText(std::current_exception()),
               LogLevel::warning);
    }
}

void Box::compact() {
    std::vector<Entry*> live;
    live.reserve(entries_.size());
    std::size_t total = 0;
    for (auto& [key, entry] : entries_) {
        live.push_back(&entry);
        total += entry.length;
    }
    std::sort(live.begin(), live.end(),
              [](const Entry* a, const Entry* b) { return a->offset < b->offset; });

    std::string compacted;
    compacted.reserve(total);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(live.size());
    for (const Entry* entry : live) {
        offsets.push_back(compacted.size());
        compacted += data_.readAt(entry->offset, entry->length);
    }

    writeCompactionCopy(compacted);
    renameCompactionCopy();
    // From here on the compacted file is the box, whatever fails.
    for (std::size_t i = 0; i < live.size(); ++i) {
        live[i]->offset = offsets[i];
    }
    end_ = compacted.size();
    superseded_ = 0;
    reopenRenamed("was compacted", "changes made after it would then be lost");
}

void Box::replaceAll(std::vector<std::pair<std::string, std::string>> entries) {
    Entries replacement;
    for (auto& [key, value] : entries) {
        replacement.insert_or_assign(BoxKey::text(key), Entry{std::move(value)});
    }
    std::string content;
    for (auto& [key, entry] : replacement) {
        const std::string frame = buildFrame(key, &entry.value);
        entry.offset = content.size();
        entry.length = static_cast<std::uint32_t>(frame.size());
        content += frame;
    }
    writeCompactionCopy(content);
    renameCompactionCopy();
    // From here on the new file is the box, whatever fails.
    entries_ = std::move(replacement);
    end_ = content.size();
    superseded_ = 0;
    compactionRetryAt_ = 0;
    reopenRenamed("was replaced with new content",
                  "the old content would then come back, without the changes made after it");
}

// The copy is complete and on the disk before the rename may start: an opening that finds
// it without the data file takes it as the box.
void Box::writeCompactionCopy(const std::string& content) {
    BoxFile copy = BoxFile::openOrCreate(files_.compactionCopy);
    try {
        copy.truncate(0);
        copy.writeAt(0, content);
        copy.sync();
    } catch (...) {
        copy.close();
        std::error_code ignored;
        std::filesystem::remove(files_.compactionCopy, ignored);
        throw;
    }
}

// Renames the written copy over the data file. On failure the data file is as it was (and
// opened again when possible), the copy is gone and the failure is thrown.
void Box::renameCompactionCopy() {
    data_.close();
    try {
        renameFile(files_.compactionCopy, files_.data);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(files_.compactionCopy, ignored);
        try {
            data_ = BoxFile::openOrCreate(files_.data);
        } catch (...) {
            // The next change opens it (ensureDataOpen).
        }
        throw;
    }
}

void Box::reopenRenamed(std::string_view what, std::string_view ifUndone) noexcept {
    try {
        const std::string done =
            "The bucket file " + pathToUtf8(files_.data) + " " + std::string(what);
        try {
            flushFolderOf(files_.data);
        } catch (...) {
            logger(done + ", but the rename may not survive a power loss (" +
                       std::string(ifUndone) + "): " + errorText(std::current_exception()),
                   LogLevel::warning);
        }
        try {
            data_ = BoxFile::openOrCreate(files_.data);
        } catch (...) {
            logger(done + " but could not be opened again; the next change tries again: " +
                       errorText(std::current_exception()),
                   LogLevel::warning);
        }
    } catch (...) {
        // Only the log line could fail here.
    }
}

}  // namespace melvora
