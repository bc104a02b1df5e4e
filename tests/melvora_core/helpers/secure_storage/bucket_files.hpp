#pragma once

// What the bucket tests know about the file format, written independently of the store:
// frames are built and taken apart here with OpenSSL and zlib directly.

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace melvora::testing {

inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A fixed key made of the bytes seed, seed + 1, ...
inline std::string testKey(unsigned char seed = 1) {
    std::string key(32, '\0');
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<char>(seed + i);
    }
    return key;
}

inline std::uint32_t le32(const std::string& bytes, std::size_t at) {
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + i)));
    };
    return byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
}

inline std::string le32Bytes(std::uint32_t value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

// CRC-32 of the SHA-256 digest of the key.
inline std::uint32_t keyCheck(const std::string& key) {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
    return static_cast<std::uint32_t>(crc32(0, digest, size));
}

inline std::uint32_t frameCrc(const std::string& key, const std::string& frameWithoutCrc) {
    return static_cast<std::uint32_t>(
        crc32(keyCheck(key), reinterpret_cast<const unsigned char*>(frameWithoutCrc.data()),
              static_cast<uInt>(frameWithoutCrc.size())));
}

inline std::string aes256Cbc(bool encrypt, const std::string& key, const std::string& iv,
                             const std::string& input) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    std::string output(input.size() + 16, '\0');
    int written = 0;
    int last = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    const int inSize = static_cast<int>(input.size());
    bool ok = EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(context, out, &written, in, inSize) == 1 &&
              EVP_CipherFinal_ex(context, out + written, &last) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok) {
        throw std::runtime_error("AES-256-CBC failed");
    }
    output.resize(static_cast<std::size_t>(written + last));
    return output;
}

// A frame whose CRC is right for `key`, holding `valueRegion` as it is (empty: a deletion).
inline std::string checkedFrame(const std::string& key, const std::string& textKey,
                                const std::string& valueRegion, unsigned char keyType = 1) {
    std::string body;
    body += static_cast<char>(keyType);
    body += static_cast<char>(textKey.size());
    body += textKey;
    body += valueRegion;
    std::string frame = le32Bytes(static_cast<std::uint32_t>(4 + body.size() + 4)) + body;
    return frame + le32Bytes(frameCrc(key, frame));
}

// The serialised form of a text value: type 4, the byte count, the bytes.
inline std::string serialisedText(const std::string& value) {
    return std::string(1, '\x04') + le32Bytes(static_cast<std::uint32_t>(value.size())) + value;
}

inline const std::string defaultIv(16, '\x5a');

// One frame: a text key with a value encrypted under `iv`, or a deletion without a value.
inline std::string handFrame(const std::string& key, const std::string& textKey,
                             const std::optional<std::string>& value,
                             const std::string& iv = defaultIv, unsigned char keyType = 1) {
    const std::string region =
        value ? iv + aes256Cbc(true, key, iv, serialisedText(*value)) : std::string();
    return checkedFrame(key, textKey, region, keyType);
}

// The value a box holds under `key`: a missing one fails the comparison instead of being
// dereferenced.
template <class Store>
std::optional<std::string> valueOf(const Store& store, std::string_view key) {
    const std::string* value = store.get(key);
    return value == nullptr ? std::nullopt : std::optional<std::string>(*value);
}

}  // namespace melvora::testing
