/*
 * Sorts audio URLs into songs and adverts by the markers they contain, and names the folder for
 * each kind.
 */
#include "features/download/domain/entities/download_type.hpp"

#include <stdexcept>

namespace melvora {

std::string_view folderOf(DownloadType type) noexcept {
    // The trailing slash lets callers append the file name directly.
    return type == DownloadType::song ? "songs/" : "adverts/";
}

DownloadType downloadTypeFromUrl(std::string_view url) {
    if (url.find("https://music") != std::string_view::npos) {
        return DownloadType::song;
    }
    if (url.find("https://ads") != std::string_view::npos ||
        url.find("https://advert") != std::string_view::npos) {
        return DownloadType::advert;
    }
    throw std::runtime_error("Unknown download type");
}

}  // namespace melvora
