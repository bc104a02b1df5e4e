/*
 * Answers what the staff may do by looking up permission names in the zone's list.
 */
#include "features/authentication/domain/entities/player_data.hpp"

#include <algorithm>

namespace melvora {

namespace {

// Compares whole texts, case included; an empty list grants nothing.
bool has(const PlayerData& data, const char* permission) noexcept {
    return std::find(data.permissions.begin(), data.permissions.end(), permission) !=
           data.permissions.end();
}

}  // namespace

bool PlayerDataUtils::canSkip(const PlayerData& data) noexcept {
    return has(data, skipPermission);
}

bool PlayerDataUtils::canPause(const PlayerData& data) noexcept {
    return has(data, pausePermission);
}

}  // namespace melvora
