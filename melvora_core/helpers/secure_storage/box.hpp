#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "melvora_core/helpers/secure_storage/box_file.hpp"

namespace melvora {

// A box could not be opened or written for a reason of its own (bad key, locked, unknown
// frame kind); failures of the file system come as std::system_error.
class BoxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Compares two UTF-8 texts as their UTF-16 code unit sequences would compare: negative,
// zero or positive. This differs from byte order only where a character above U+FFFF meets
// one in U+E000..U+FFFF (a surrogate sorts below both). A byte that begins no well-formed
// character sorts alone, after every character, so the order stays total on any bytes.
int compareUtf16CodeUnits(std::string_view a, std::string_view b) noexcept;

// The key of an entry. The program writes text keys only; integer keys (kept as the 4
// little-endian bytes of the frame) are read when a file holds them, and sort first.
struct BoxKey {
    enum class Type : std::uint8_t { integer = 0, text = 1 };

    Type type = Type::text;
    std::string bytes;

    static BoxKey text(std::string_view key) { return {Type::text, std::string(key)}; }

    friend bool operator==(const BoxKey&, const BoxKey&) = default;
};

struct BoxKeyOrder {
    bool operator()(const BoxKey& a, const BoxKey& b) const noexcept;
};

// The files of the box `name` in `folder`.
struct BoxFiles {
    std::filesystem::path data;            // <name>.box
    std::filesystem::path compactionCopy;  // <name>.boxc, only while compacting or replacing
    std::filesystem::path lock;            // <name>.lock
    std::filesystem::path unreadable;      // <name>.unreadable: the last file that did not open

    static BoxFiles of(const std::filesystem::path& folder, std::string_view name);
};

// One encrypted box: an append-only file of frames, each holding a key and its
// AES-256-CBC encrypted text value (or nothing, for a deletion), checked by a CRC-32 that
// also depends on the key. All entries are kept in memory and every read is served from
// there; every change appends a frame (a replacement of the whole content renames a new
// file into place) before it returns, so a change that returned is in the file even if
// the process dies right after. Used on one thread.
class Box {
public:
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t maxKeyLength = 255;
    // Compaction runs when more than this many entries have been superseded...
    static constexpr std::size_t compactionMinimum = 60;
    // ...and they exceed this share of the live entries.
    static constexpr double compactionRatio = 0.15;

    // Opens the box, creating the folder and the files when missing, and holds its lock
    // until the box is destroyed. Reading stops at the first damaged frame (a cut write,
    // another key) and the file is cut there, with a warning in the log; a file of which
    // nothing is readable is moved aside to files().unreadable (replacing an older one) and
    // the box opens empty. Throws BoxError when the key is not 32 bytes, the box is open
    // elsewhere (in this process or another), or a checked frame has an unknown key type;
    // std::system_error when the files cannot be used.
    static std::unique_ptr<Box> open(const std::filesystem::path& folder, const std::string& name,
                                     std::string_view key);

    ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    // The value under a text key, or nullptr. The pointer is valid until the next change.
    const std::string* get(std::string_view key) const noexcept;
    // Every value, in key order.
    std::vector<std::string> values() const;
    // The keys of the entries holding exactly `value`, in key order.
    std::vector<BoxKey> keysHolding(std::string_view value) const;
    // Every entry with a text key and its value, in key order.
    std::vector<std::pair<std::string, std::string>> textEntries() const;
    std::size_t size() const noexcept { return entries_.size(); }

    // Stores `value` under `key`. On failure the box and its file are as before, and the
    // failure is thrown (BoxError for a key longer than 255 bytes, std::system_error).
    // A compaction that fails afterwards is logged, not thrown, and tried again only once
    // as many more entries have been superseded (or at the next opening).
    void put(std::string_view key, std::string value);
    // Removes an entry by appending a deletion; a missing key writes nothing. Throws as put.
    void remove(const BoxKey& key);
    void remove(std::string_view key) { remove(BoxKey::text(key)); }
    // Empties the box and its file. Throws std::system_error, leaving the box as it was.
    void clear();
    // Makes `entries` the whole content of the box (a later entry of the same key wins),
    // in one step: they are written to the compaction copy, which is then renamed over the
    // file, so that after a failure or a kill at any moment the file holds all the old
    // entries or all the new ones, never a mix. A failure before the rename leaves the box
    // and its file as they were and is thrown (BoxError for a key longer than 255 bytes,
    // std::system_error); what fails after it (making the rename durable, opening the new
    // file) is logged as for a compaction.
    void replaceAll(std::vector<std::pair<std::string, std::string>> entries);

    const BoxFiles& files() const noexcept { return files_; }
    // Entries replaced or removed since the file was last compacted.
    std::size_t supersededCount() const noexcept { return superseded_; }

private:
    class Cipher;
    struct Entry {
        std::string value;
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
    };
    using Entries = std::map<BoxKey, Entry, BoxKeyOrder>;

    Box(BoxFiles files, std::string_view key);
    void recoverFiles();
    void load();
    void cutDamage(std::uint64_t offset, std::uint64_t bytes, std::string_view damage);
    std::string buildFrame(const BoxKey& key, const std::string* value) const;
    void appendFrame(const std::string& frame);
    void compactIfDue() noexcept;
    void compact();
    void writeCompactionCopy(const std::string& content);
    void renameCompactionCopy();
    // Makes the rename durable and opens the new data file; failures are logged.
    void reopenRenamed(std::string_view what, std::string_view ifUndone) noexcept;
    void ensureDataOpen();

    BoxFiles files_;
    std::unique_ptr<Cipher> cipher_;
    std::uint32_t keyCheck_ = 0;
    BoxFile lock_;
    BoxFile data_;
    Entries entries_;
    std::uint64_t end_ = 0;  // end of the last good frame: where the next one goes
    std::size_t superseded_ = 0;
    // After a failed compaction: the superseded count at which it is tried again.
    std::size_t compactionRetryAt_ = 0;
};

}  // namespace melvora
