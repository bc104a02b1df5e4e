#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace melvora {

// Display data of a song; never absent (missing values are empty texts).
struct SongMetadata {
    std::string artist;
    std::string title;
    std::string album;
    std::string albumPhotoUrl;
};

// One song as reached through one segment: the same server song in two segments is two
// objects differing in `segmentId`. Entities have identity, not value, equality: compare
// pointers.
class Song {
public:
    Song(std::int64_t id, std::string path, std::int64_t size, std::int64_t length,
         std::shared_ptr<const SongMetadata> metadata, std::int64_t segmentId);
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;
    virtual ~Song() = default;

    const std::int64_t id;
    const std::string path;  // URL of the audio file
    const std::int64_t size;
    const std::int64_t length;  // whole seconds
    const std::shared_ptr<const SongMetadata> metadata;
    const std::int64_t segmentId;

    // Same field values; the metadata object is shared.
    std::shared_ptr<Song> deepCopy() const;
    std::shared_ptr<Song> copyWith(std::shared_ptr<const SongMetadata> newMetadata) const;

    bool isSilence() const noexcept;
};

using SongPtr = std::shared_ptr<const Song>;

// The one silence song, played as thirty seconds of silence when nothing may play. It is
// recognised by its type, never by its id.
class SilenceSong final : public Song {
public:
    static const std::shared_ptr<const SilenceSong>& instance();

private:
    SilenceSong();
};

// The song with the cover of its radio as picture.
SongPtr addCoverUrl(const Song& song, const std::string& cover);

}  // namespace melvora
