/*
 * Flattens the adverts nested in announcements into one list of copied paths, which stays valid
 * after the announcements are gone.
 */
#include "features/advertisements/domain/utils/announcement_utils.hpp"

namespace melvora {

std::vector<std::string> allAdvertUrls(const std::vector<Announcement>& announcements) {
    std::vector<std::string> urls;
    for (const Announcement& announcement : announcements) {
        for (const Advert& advert : announcement.adverts) {
            urls.push_back(advert.path);
        }
    }
    return urls;
}

}  // namespace melvora
