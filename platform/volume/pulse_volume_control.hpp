#pragma once

#include <chrono>
#include <string>

#include "platform/volume/system_volume_control.hpp"

namespace melvora {

// The default sink of the PulseAudio server (PipeWire answers the same protocol). Each
// reading opens its own connection on a PulseAudio threaded main loop, whose thread is the
// library's; the answer comes back to the event loop as a queued call, so the event loop
// never waits for the server. A server that does not answer within the time limit, measured
// on the registered Clock, ends the reading with a PlatformException.
class PulseVolumeControl final : public SystemVolumeControl {
public:
    struct Options {
        // PulseAudio server address ("unix:/path"); empty uses the client configuration
        // (PULSE_SERVER, then the user's runtime folder). Never starts a server.
        std::string server;
        std::chrono::microseconds timeLimit = std::chrono::seconds(3);
    };

    PulseVolumeControl() = default;
    explicit PulseVolumeControl(Options options) : options_(std::move(options)) {}

    QCoro::Task<std::optional<MasterVolume>> readMaster() override;

private:
    Options options_;
};

}  // namespace melvora
