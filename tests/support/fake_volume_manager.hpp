#pragma once

#include "features/player/domain/volume/volume_manager.hpp"

namespace melvora::testing {

// The system volume as a test sets it; counts the readings.
class FakeVolumeManager : public VolumeManager {
public:
    QCoro::Task<int> getCurrentVolume() override {
        ++volumeReads;
        co_return volume;
    }
    QCoro::Task<bool> isMuted() override { co_return muted; }

    int volume = 0;
    bool muted = false;
    int volumeReads = 0;
};

}  // namespace melvora::testing
