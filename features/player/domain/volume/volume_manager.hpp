#pragma once

#include <qcoro/qcorotask.h>

namespace melvora {

// The system's output volume as the player page and the session heartbeat see it.
// Both readings never fail: a reading that cannot be made gives the neutral answer.
class VolumeManager {
public:
    virtual ~VolumeManager() = default;

    // The master output volume in per cent, 0 to 100.
    virtual QCoro::Task<int> getCurrentVolume() = 0;
    // Whether the master output is muted.
    virtual QCoro::Task<bool> isMuted() = 0;
};

}  // namespace melvora
