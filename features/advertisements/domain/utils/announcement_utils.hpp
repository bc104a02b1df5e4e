#pragma once

#include <string>
#include <vector>

#include "features/advertisements/domain/entities/announcement.hpp"

namespace melvora {

// The file URL of every advert of every announcement, in list order, duplicates kept.
std::vector<std::string> allAdvertUrls(const std::vector<Announcement>& announcements);

}  // namespace melvora
