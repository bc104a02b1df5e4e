/*
 * Turns songs, adverts and the silence filler into media items for the player's queue. The kind of
 * an item is told by its extras, not by its id: songs and adverts both use their plain number, so
 * the same id can occur in each. Values that cannot be represented, such as an unusable photo
 * address or length, are left unset instead of failing the conversion.
 */
#include "features/player/domain/entities/queue_item.hpp"

#include <QString>
#include <QUrl>
#include <limits>
#include <optional>
#include <string>

#include "features/advertisements/domain/entities/advert.hpp"
#include "features/player/domain/entities/song.hpp"

namespace melvora {

namespace {

// The result is percent-encoded, so a space in the text comes out as %20.
std::optional<std::string> lenientUri(const std::string& text) {
    const QUrl uri(QString::fromStdString(text), QUrl::TolerantMode);
    if (!uri.isValid() || uri.isEmpty()) {
        return std::nullopt;
    }
    return uri.toString(QUrl::FullyEncoded).toStdString();
}

std::optional<std::chrono::microseconds> secondsToDuration(std::int64_t seconds) {
    // The range is checked before the conversion, because chrono multiplies seconds by a million
    // without an overflow check. The limit is 9223372036854 seconds.
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    if (seconds < 0 || seconds > largest) {
        return std::nullopt;
    }
    return std::chrono::seconds(seconds);
}

}  // namespace

MediaItem SilenceMediaItem::create() {
    MediaItem item;
    item.id = id;
    item.title = title;
    item.album = title;
    item.artist = title;
    item.duration = length;
    item.playable = true;
    item.extras.emplace(queue_item_key::silence, true);
    item.extras.emplace(queue_item_key::url, std::string(assetPath));
    return item;
}

MediaItem toMediaItem(const Song& song) {
    // Has to come first: the silence song has an empty path and the id -1, so the code below would
    // build an item with nothing to play.
    if (song.isSilence()) {
        return SilenceMediaItem::create();
    }
    MediaItem item;
    item.id = std::to_string(song.id);
    item.title = song.metadata->title;
    item.album = song.metadata->album;
    item.artist = song.metadata->artist;
    item.duration = secondsToDuration(song.length);
    item.artUri = lenientUri(song.metadata->albumPhotoUrl);
    item.playable = true;
    item.extras.emplace(queue_item_key::url, song.path);
    item.extras.emplace(queue_item_key::advert, false);
    item.extras.emplace(queue_item_key::isSong, true);
    item.extras.emplace(queue_item_key::segmentId, song.segmentId);
    item.extras.emplace(queue_item_key::songId, song.id);
    return item;
}

// The announcement id and both flags are only carried as extras here; they do not alter the other
// fields.
MediaItem toMediaItem(const Advert& advert, std::int64_t announcementId, bool priority,
                      bool shouldInterrupt) {
    MediaItem item;
    item.id = std::to_string(advert.id);
    item.title = advert.name;
    item.album = advert.description;
    item.artist = "Advert";
    item.playable = true;
    item.extras.emplace(queue_item_key::url, advert.path);
    item.extras.emplace(queue_item_key::advert, true);
    item.extras.emplace(queue_item_key::announcementId, announcementId);
    item.extras.emplace(queue_item_key::priorityAdvert, priority);
    item.extras.emplace(queue_item_key::interrupt, shouldInterrupt);
    return item;
}

}  // namespace melvora
