#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace melvora {

// A value in the extras of a media item.
using MediaItemExtra = std::variant<bool, std::int64_t, double, std::string>;
using MediaItemExtras = std::map<std::string, MediaItemExtra, std::less<>>;

// One entry of the media session's queue: what is played and shown, with extras that the
// program reads back. A plain value; equal when every field is equal.
struct MediaItem {
    std::string id;
    std::string title;
    std::optional<std::string> album;
    std::optional<std::string> artist;
    // As known; none until the player reports it.
    std::optional<std::chrono::microseconds> duration;
    // Text of an already parsed URI.
    std::optional<std::string> artUri;
    bool playable = true;
    MediaItemExtras extras;

    // The extra under `key` when it holds a T; null when absent or of another type.
    template <class T>
    const T* extra(std::string_view key) const noexcept {
        const auto it = extras.find(key);
        return it == extras.end() ? nullptr : std::get_if<T>(&it->second);
    }

    friend bool operator==(const MediaItem&, const MediaItem&) = default;
};

}  // namespace melvora
