/*
 * Reads the system's master volume through a SystemVolumeControl and turns it into a percentage or
 * a mute flag. Both readings catch what is thrown while reading, log it and fall back to a quiet
 * default, so callers get an answer either way.
 */
#include "features/player/data/volume/system_volume_manager.hpp"

#include <cmath>
#include <stdexcept>

#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"
#include "platform/volume/system_volume_control.hpp"

namespace melvora {

SystemVolumeManager::SystemVolumeManager(std::shared_ptr<SystemVolumeControl> control)
    : control_(std::move(control)) {}

int SystemVolumeManager::percentOf(double level) {
    // The finite test is needed beside the comparison because NaN < 0.0 is false, and rounding NaN
    // gives no defined result.
    if (!std::isfinite(level) || level < 0.0) {
        throw std::domain_error("Volume level out of range: " + std::to_string(level));
    }
    if (level >= 1.0) {
        return 100;
    }
    // 0.125 becomes 12.5 and rounds to 13; the early return above keeps large levels away from the
    // conversion to int.
    return static_cast<int>(std::lround(level * 100.0));
}

QCoro::Task<int> SystemVolumeManager::getCurrentVolume() {
    // The frame keeps the control: the manager may be gone when the reading ends.
    const std::shared_ptr<SystemVolumeControl> control = control_;
    std::exception_ptr failure;
    try {
        const std::optional<MasterVolume> master = co_await control->readMaster();
        // Converted within the try, so a level that percentOf refuses is also logged and answered
        // with 0.
        co_return percentOf(master ? master->level : 0.0);
    } catch (...) {
        failure = std::current_exception();
    }
    logger("There was an error getting the volume: " + errorText(failure), LogLevel::error,
           failure);
    co_return 0;
}

QCoro::Task<bool> SystemVolumeManager::isMuted() {
    const std::shared_ptr<SystemVolumeControl> control = control_;
    std::exception_ptr failure;
    try {
        const std::optional<MasterVolume> master = co_await control->readMaster();
        co_return master && master->muted;
    } catch (...) {
        failure = std::current_exception();
    }
    logger("There was an error getting the mute status: " + errorText(failure), LogLevel::error,
           failure);
    co_return false;
}

}  // namespace melvora
