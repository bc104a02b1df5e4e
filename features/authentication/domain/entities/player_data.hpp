#pragma once

#include <string>
#include <vector>

namespace melvora {

// The activated zone: its ids, the names shown on the pages and what the staff may do.
// Like the other entities it has no value equality.
struct PlayerData {
    std::string playerId;   // "" when the server sends none
    std::string accountId;  // "" when the server sends none
    std::string brandName;
    std::string shopName;
    std::vector<std::string> permissions;
};

// The permission tests on a zone's data.
struct PlayerDataUtils {
    static constexpr const char* skipPermission = "skip_song";
    static constexpr const char* pausePermission = "pause_song";

    static bool canSkip(const PlayerData& data) noexcept;
    static bool canPause(const PlayerData& data) noexcept;
};

}  // namespace melvora
