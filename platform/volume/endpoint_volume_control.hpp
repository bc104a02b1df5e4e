#pragma once

#include "platform/volume/system_volume_control.hpp"

namespace melvora {

// Windows: the master volume scalar and mute flag of the default render endpoint (the
// console output device), through Core Audio's IAudioEndpointVolume. Reads on the event
// loop's thread: the endpoint answers from the audio service at once.
class EndpointVolumeControl final : public SystemVolumeControl {
public:
    QCoro::Task<std::optional<MasterVolume>> readMaster() override;
};

}  // namespace melvora
