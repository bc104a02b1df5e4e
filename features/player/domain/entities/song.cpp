/*
 * Creates songs, copies them with the same or new metadata, and provides the single silence song
 * that stands in when nothing can be played.
 */
#include "features/player/domain/entities/song.hpp"

namespace melvora {

// Null metadata is replaced by an empty object, so code that reads a title or cover can
// dereference it without a check.
Song::Song(std::int64_t id, std::string path, std::int64_t size, std::int64_t length,
           std::shared_ptr<const SongMetadata> metadata, std::int64_t segmentId)
    : id(id),
      path(std::move(path)),
      size(size),
      length(length),
      metadata(metadata ? std::move(metadata) : std::make_shared<const SongMetadata>()),
      segmentId(segmentId) {}

// The metadata is shared with the copy, not duplicated, which works because it is const.
std::shared_ptr<Song> Song::deepCopy() const {
    return std::make_shared<Song>(id, path, size, length, metadata, segmentId);
}

std::shared_ptr<Song> Song::copyWith(std::shared_ptr<const SongMetadata> newMetadata) const {
    return std::make_shared<Song>(id, path, size, length, std::move(newMetadata), segmentId);
}

// Decided by the object's type, not by its id of -1.
bool Song::isSilence() const noexcept {
    return dynamic_cast<const SilenceSong*>(this) != nullptr;
}

SilenceSong::SilenceSong()
    : Song(-1, "", 0, 0,
           std::make_shared<const SongMetadata>(SongMetadata{"Silence", "Silence", "Silence", ""}),
           -1) {}

const std::shared_ptr<const SilenceSong>& SilenceSong::instance() {
    static const std::shared_ptr<const SilenceSong> silence(new SilenceSong());
    return silence;
}

// The given song stays unchanged; its metadata may be shared with copies, so a new object carries
// the cover.
SongPtr addCoverUrl(const Song& song, const std::string& cover) {
    const auto& m = *song.metadata;
    return song.copyWith(
        std::make_shared<const SongMetadata>(SongMetadata{m.artist, m.title, m.album, cover}));
}

}  // namespace melvora
