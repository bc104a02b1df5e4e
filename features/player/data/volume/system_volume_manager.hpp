#pragma once

#include <memory>

#include "features/player/domain/volume/volume_manager.hpp"

namespace melvora {

class SystemVolumeControl;

// VolumeManager on the system volume control. A failed reading is logged at error level and
// answered with 0 or false; a missing reading counts as 0 and not muted.
class SystemVolumeManager final : public VolumeManager {
public:
    explicit SystemVolumeManager(std::shared_ptr<SystemVolumeControl> control);

    QCoro::Task<int> getCurrentVolume() override;
    QCoro::Task<bool> isMuted() override;

    // A volume level (1.0 full) in per cent, halves away from zero. Levels above full
    // volume (PulseAudio amplification) give 100. Throws std::domain_error for a level that
    // is negative or not a finite number.
    static int percentOf(double level);

private:
    std::shared_ptr<SystemVolumeControl> control_;
};

}  // namespace melvora
