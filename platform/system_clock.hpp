#pragma once

#include "platform/clock.hpp"

namespace melvora {

// Wall-clock time and Qt timers (precise timer type, so minute tasks stay on time).
class SystemClock final : public Clock {
public:
    DateTime now() const override;

protected:
    Timer startTimer(Microseconds delay, bool periodic, std::function<void()> callback) override;
};

}  // namespace melvora
