#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/clock.hpp"

namespace melvora {

// Test time: stands still until advanced. Advancing fires the due timers in time order
// (ties in order of creation), setting now() to each timer's due time before it fires, and
// drains the event loop after each firing so resumed coroutines and queued deliveries run
// before the next timer.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(DateTime start);

    DateTime now() const override;

    void advance(Microseconds by);
    void advanceTo(DateTime target);
    // The machine slept for `by`: time moves on at once, and each timer that came due
    // meanwhile fires once, late, at the new time (in the order they were due; a periodic
    // one goes on from there), as the system's timers do after a sleep.
    void jump(Microseconds by);
    // Moves to the earliest due timer and fires it; false when no timer is pending.
    bool advanceToNextTimer();
    std::optional<DateTime> nextDue() const;
    std::size_t pendingTimers() const noexcept;

protected:
    Timer startTimer(Microseconds delay, bool periodic, std::function<void()> callback) override;

private:
    struct Schedule;

    bool fireNextDueBy(std::int64_t limit);

    std::int64_t now_;
    std::shared_ptr<Schedule> schedule_;
};

}  // namespace melvora
