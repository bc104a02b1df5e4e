#pragma once

#include <string>
#include <string_view>

namespace melvora {

// The kind of an audio file, which decides its folder below the downloads folder.
enum class DownloadType { song, advert };

// "songs/" or "adverts/".
std::string_view folderOf(DownloadType type) noexcept;

// "https://music" anywhere in the URL makes a song, else "https://ads" or "https://advert"
// an advert. Throws std::runtime_error("Unknown download type") for any other URL.
DownloadType downloadTypeFromUrl(std::string_view url);

}  // namespace melvora
