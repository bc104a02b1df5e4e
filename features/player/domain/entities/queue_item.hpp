#pragma once

#include <chrono>
#include <cstdint>

#include "platform/media_session/media_item.hpp"

namespace melvora {

class Song;
struct Advert;

// The keys of the extras the program puts on its queue items.
namespace queue_item_key {
inline constexpr const char* url = "url";              // every item: file URL or asset path
inline constexpr const char* advert = "advert";        // songs false, adverts true
inline constexpr const char* isSong = "isSong";        // songs
inline constexpr const char* segmentId = "segmentId";  // songs
inline constexpr const char* songId = "songId";        // songs
inline constexpr const char* silence = "silence";      // the silence item
inline constexpr const char* announcementId = "announcementId";  // adverts
inline constexpr const char* priorityAdvert = "priorityAdvert";  // adverts
inline constexpr const char* interrupt = "interrupt";            // adverts
// Scheduled adverts: the local minute they are due at, in microseconds since the epoch.
inline constexpr const char* dueAt = "dueAt";
// Adverts in the handler's queue: the zone (player id) authenticated when they were queued,
// "" when none was.
inline constexpr const char* playerId = "playerId";
}  // namespace queue_item_key

// The item played when nothing else may play: thirty seconds of silence from an asset
// the application carries.
struct SilenceMediaItem {
    static constexpr const char* id = "1";
    static constexpr const char* title = "Silence";
    static constexpr const char* assetPath = "assets/audio/30-seconds-of-silence.mp3";
    static constexpr std::chrono::seconds length{30};

    // Marked only by "silence": neither a song nor an advert.
    static MediaItem create();
};

// The queue item of a song; the silence song gives the silence item. The album photo URL
// becomes the art URI when it parses as a URI. A length that is negative or too large to
// hold in microseconds gives no duration.
MediaItem toMediaItem(const Song& song);

// The queue item of an advert scheduled by an announcement. No duration: the player
// reports it once the advert plays.
MediaItem toMediaItem(const Advert& advert, std::int64_t announcementId, bool priority,
                      bool shouldInterrupt);

}  // namespace melvora
