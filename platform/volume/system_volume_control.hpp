#pragma once

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace melvora {

// The operating system's master output: what the desktop's volume slider shows.
struct MasterVolume {
    // 1.0 is the nominal full volume. PulseAudio can amplify beyond it, so a reading may
    // exceed 1.0; it is never negative.
    double level = 0.0;
    bool muted = false;
};

// Reads the system's master output volume and mute flag. Never changes them.
class SystemVolumeControl {
public:
    virtual ~SystemVolumeControl() = default;

    // The default output device's volume and mute flag; none when the system has no default
    // output device. Throws PlatformException when the system cannot be asked or does not
    // answer in time. A pending reading holds nothing of the control: the control may be
    // destroyed before it ends.
    virtual QCoro::Task<std::optional<MasterVolume>> readMaster() = 0;
};

// The control of this operating system: PulseAudio (or PipeWire's PulseAudio server) on
// Linux, the default render endpoint's volume on Windows.
std::shared_ptr<SystemVolumeControl> makeSystemVolumeControl();

}  // namespace melvora
