/*
 * Moves time by hand: timers wait in a map ordered by due time and creation number, and the
 * present moves only when a caller advances or jumps. The schedule owns each queued entry, while
 * the Timer handed out only watches it and cancels by clearing a flag. Firing goes through
 * fireNextDueBy, one timer at a time, with the event loop drained after each. The advancing calls
 * and jump also drain the loop before they look at the queue, so timers started by work already
 * posted are counted.
 */
#include "platform/virtual_clock.hpp"

#include <utility>
#include <vector>

#include "platform/event_loop.hpp"
#include "platform/uncaught_error.hpp"

namespace melvora {

namespace {

struct Entry {
    std::int64_t interval;
    bool periodic;
    std::function<void()> callback;
    // Cleared on cancel and also just before a one-shot's callback runs, so that callback already
    // sees its own timer as inactive.
    bool active = true;
};

class VirtualTimerControl final : public detail::TimerControl {
public:
    explicit VirtualTimerControl(std::weak_ptr<Entry> entry) : entry_(std::move(entry)) {}

    void cancel() noexcept override {
        if (auto e = entry_.lock()) {
            e->active = false;
        }
    }
    bool isActive() const noexcept override {
        auto e = entry_.lock();
        return e && e->active;
    }

private:
    std::weak_ptr<Entry> entry_;
};

}  // namespace

// Cancelled entries stay queued until reached; they are skipped then.
struct VirtualClock::Schedule {
    using Key = std::pair<std::int64_t, std::uint64_t>;  // due time, creation order
    std::map<Key, std::shared_ptr<Entry>> queue;
    std::uint64_t nextSeq = 0;

    void add(std::int64_t due, const std::shared_ptr<Entry>& entry) {
        // The sequence number keeps keys unique: two timers due at 5000 become {5000, 0} and
        // {5000, 1} and fire in that order.
        queue.emplace(Key{due, nextSeq++}, entry);
    }
};

VirtualClock::VirtualClock(DateTime start)
    : now_(start.microsecondsSinceEpoch()), schedule_(std::make_shared<Schedule>()) {}

DateTime VirtualClock::now() const {
    return DateTime::fromMicrosecondsSinceEpoch(now_, false);
}

Timer VirtualClock::startTimer(Microseconds delay, bool periodic, std::function<void()> callback) {
    // A negative delay counts as zero, which makes the timer due at the present time; it still
    // waits for the next advance.
    auto entry = std::make_shared<Entry>(
        Entry{delay.count() < 0 ? 0 : delay.count(), periodic, std::move(callback)});
    schedule_->add(now_ + entry->interval, entry);
    auto control = std::make_unique<VirtualTimerControl>(entry);
    return Timer(std::move(control));
}

bool VirtualClock::fireNextDueBy(std::int64_t limit) {
    auto& queue = schedule_->queue;
    while (!queue.empty()) {
        auto it = queue.begin();
        if (!it->second->active) {
            queue.erase(it);
            continue;
        }
        if (it->first.first > limit) {
            return false;
        }
        const std::int64_t due = it->first.first;
        auto entry = it->second;
        // Dequeued, and requeued if periodic, before the callback runs, because the callback may
        // itself change the queue.
        queue.erase(it);
        now_ = due;
        if (entry->periodic) {
            // Counted from the due time, so there is no drift: a 10 µs timer started at 0 and
            // advanced by 25 fires at 10 and 20, then waits for 30.
            schedule_->add(due + entry->interval, entry);
        } else {
            entry->active = false;
        }
        auto callback = entry->callback;  // the callback may cancel its own timer
        try {
            callback();
        } catch (...) {
            reportUncaughtError(std::current_exception(), StackTrace::current());
        }
        event_loop::drain();
        return true;
    }
    return false;
}

void VirtualClock::advance(Microseconds by) {
    advanceTo(DateTime::fromMicrosecondsSinceEpoch(now_ + by.count(), false));
}

void VirtualClock::advanceTo(DateTime target) {
    const std::int64_t limit = target.microsecondsSinceEpoch();
    event_loop::drain();
    while (fireNextDueBy(limit)) {
    }
    // A target before now_ leaves the clock alone, as time does not run backwards.
    if (limit > now_) {
        now_ = limit;
    }
}

void VirtualClock::jump(Microseconds by) {
    event_loop::drain();
    if (by.count() > 0) {
        now_ += by.count();
    }
    auto& queue = schedule_->queue;
    std::vector<std::shared_ptr<Entry>> overdue;
    while (!queue.empty() && queue.begin()->first.first <= now_) {
        if (queue.begin()->second->active) {
            overdue.push_back(queue.begin()->second);
        }
        queue.erase(queue.begin());
    }
    // Added only after the loop above: at due time now_ they would match its condition again and
    // it would not end. With a jump of 35, a 10 µs periodic timer due at 10 fires once at 35 and
    // next at 45.
    for (const auto& entry : overdue) {
        schedule_->add(now_, entry);
    }
    advanceTo(now());
}

bool VirtualClock::advanceToNextTimer() {
    event_loop::drain();
    auto due = nextDue();
    if (!due) {
        return false;
    }
    // The limit is the earliest active due time, so later timers stay queued.
    return fireNextDueBy(due->microsecondsSinceEpoch());
}

std::optional<DateTime> VirtualClock::nextDue() const {
    for (const auto& [key, entry] : schedule_->queue) {
        if (entry->active) {
            return DateTime::fromMicrosecondsSinceEpoch(key.first, false);
        }
    }
    return std::nullopt;
}

std::size_t VirtualClock::pendingTimers() const noexcept {
    std::size_t count = 0;
    for (const auto& [key, entry] : schedule_->queue) {
        count += entry->active ? 1 : 0;
    }
    return count;
}

}  // namespace melvora
