#include "features/events/data/repositories/event_repository_impl.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "features/events/data/datasources/event_local_datasource.hpp"
#include "features/events/data/datasources/event_remote_datasource.hpp"
#include "features/events/data/dtos/event_request_dto.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/clock.hpp"
#include "platform/error_text.hpp"

namespace melvora {

namespace {

// Keys of queued events: "q", a 20-digit sequence that grows with arrival, ":" and the
// event's own key. Keys of the older form (the event's own key alone) sort before them.
constexpr char keyPrefix = 'q';
constexpr std::size_t sequenceDigits = 20;

std::optional<std::uint64_t> sequenceOf(const std::string& key) {
    // The shortest key has 22 characters: prefix, 20 digits and the colon at index 21. Testing the
    // size first keeps the indexed reads inside the string.
    if (key.size() < sequenceDigits + 2 || key[0] != keyPrefix || key[sequenceDigits + 1] != ':') {
        return std::nullopt;
    }
    std::uint64_t sequence = 0;
    for (std::size_t i = 1; i <= sequenceDigits; ++i) {
        const char c = key[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        sequence = sequence * 10 + std::uint64_t(c - '0');
    }
    return sequence;
}

}  // namespace

EventRepositoryImpl::EventRepositoryImpl(std::shared_ptr<EventLocalDatasource> local,
                                         std::shared_ptr<EventRemoteDatasource> remote)
    : local_(std::move(local)), remote_(std::move(remote)), runStart_(clock().now()) {}

EventRepositoryImpl::~EventRepositoryImpl() = default;

// Goes by the first digit of the decimal text: 500 and 503 give false, 404 gives true.
bool EventRepositoryImpl::invalidDataStatusCode(int statusCode) {
    if (statusCode == 422) {
        return false;
    }
    const std::string text = std::to_string(statusCode);
    return !(text.size() >= 2 && text[0] == '5');
}

std::string EventRepositoryImpl::newKey(const Event& event) {
    // Time orders the keys across restarts; the counter keeps them apart and rising when
    // the clock stands still or goes back.
    const std::int64_t now = clock().nowUtc().microsecondsSinceEpoch();
    // With 1000 as the last number, a clock at 990 gives 1001 and a clock at 5000 gives 5000. A
    // time before the epoch counts as 0.
    lastSequence_ = std::max(lastSequence_ + 1, std::uint64_t(std::max<std::int64_t>(now, 0)));
    // Twenty digits fit the largest 64-bit number; the extra place is for the terminator. Zero
    // padding makes text order match number order: without it, 10 would sort before 9.
    char digits[sequenceDigits + 1];
    std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(lastSequence_));
    return std::string(1, keyPrefix) + digits + ":" + EventLocalDatasource::eventStorageId(event);
}

QCoro::Task<> EventRepositoryImpl::post(Event event) {
    std::weak_ptr<bool> alive = alive_;
    if (queue_.empty()) {
        co_await initializeQueue();
        if (alive.expired()) {
            co_return;
        }
    }
    // Made after the reload, which raises lastSequence_ to the highest stored number, so the new
    // key sorts behind those.
    std::string key = newKey(event);
    auto local = local_;
    try {
        co_await local->post(EventRequestDto::fromModel(event), key);
    } catch (...) {
        // The parsing error logged itself; the event is still delivered from memory.
    }
    if (alive.expired()) {
        co_return;
    }
    queue_.push_back({std::move(key), std::move(event)});
    co_await runQueue();
}

QCoro::Task<> EventRepositoryImpl::initializeQueue() {
    std::weak_ptr<bool> alive = alive_;
    auto local = local_;
    const auto stored = co_await local->getAll();
    // Another post may have filled the queue during the wait; adding the stored entries then would
    // queue them twice.
    if (alive.expired() || !queue_.empty()) {
        co_return;
    }
    try {
        for (const auto& entry : stored) {
            if (auto sequence = sequenceOf(entry.key)) {
                lastSequence_ = std::max(lastSequence_, *sequence);
            }
            queue_.push_back({entry.key, entry.event});
        }
    } catch (...) {
        // A half-filled queue would keep the next post from reloading; an empty one makes it read
        // the store again.
        queue_.clear();
        throw std::runtime_error("It was not possible to initialize the queue.");
    }
}

QCoro::Task<> EventRepositoryImpl::runQueue() {
    if (running_ && clock().now() - runStart_ >= maxRunDuration) {
        logger("The Event semaphore exceeds max duration.", LogLevel::warning);
        running_ = false;
    }
    if (running_) {
        co_return;
    }
    running_ = true;
    runStart_ = clock().now();
    const std::uint64_t generation = ++generation_;
    std::weak_ptr<bool> alive = alive_;
    auto local = local_;
    auto remote = remote_;
    // Whether this run still owns the queue after a wait.
    auto owns = [this, alive, generation] { return !alive.expired() && generation_ == generation; };

    while (owns()) {
        // The first event not set aside; those before it wait for this attempt's outcome.
        const auto next = std::find_if(queue_.begin(), queue_.end(),
                                       [](const Queued& queued) { return !queued.setAside; });
        if (next == queue_.end()) {
            break;
        }
        const bool outOfTurn = next != queue_.begin();
        const Queued head = *next;
        co_await clock().wait(attemptSpacing);
        if (!owns()) {
            co_return;
        }
        bool delivered = false;
        std::optional<int> failedStatus;
        try {
            co_await remote->post(head.event);
            delivered = true;
            co_await local->deleteKey(head.key);
        } catch (const RemoteRequestException& failure) {
            failedStatus = failure.statusCode();
        } catch (...) {
            logger("Error processing push event " + errorText(std::current_exception()),
                   LogLevel::error);
        }
        const bool unreachable = failedStatus == RemoteRequestException::noStatusCode;
        // Whether this failure may be the event's own rather than the server's absence.
        bool suspect = false;
        Event kept = head.event;
        if (unreachable) {
            // The API answered since the last such failure (this request included), or the
            // event already failed on its own once.
            suspect = !outOfTurn &&
                      (remote->answersReceived() > answersAtUnreachable_ || head.overtaken > 0);
            answersAtUnreachable_ = remote->answersReceived();
            if (!outOfTurn) {
                // The server never saw it, or cannot take it: kept whatever it has cost so
                // far, until another event shows which.
                if (head.event.errorCount() < maxErrorCount) {
                    kept = head.event.copyWithIncreaseError();
                }
                try {
                    co_await local->post(EventRequestDto::fromModel(kept), head.key);
                } catch (...) {
                    logger("Error processing push event RemoteRequest " +
                               errorText(std::current_exception()),
                           LogLevel::error);
                }
            }
        } else if (failedStatus) {
            try {
                if (invalidDataStatusCode(*failedStatus) &&
                    head.event.errorCount() < maxErrorCount) {
                    co_await local->post(
                        EventRequestDto::fromModel(head.event.copyWithIncreaseError()), head.key);
                } else {
                    co_await local->deleteKey(head.key);
                }
            } catch (...) {
                logger("Error processing push event RemoteRequest " +
                           errorText(std::current_exception()),
                       LogLevel::error);
            }
        }
        if (!owns()) {
            co_return;
        }
        const auto tried = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& queued) {
            return queued.key == head.key;
        });
        if (unreachable) {
            if (tried != queue_.end()) {
                tried->event = kept;
                if (suspect) {
                    tried->setAside = true;
                    tried->failedAtLastAttempt = head.event.errorCount() >= maxErrorCount;
                }
            }
            if (suspect) {
                continue;
            }
            // Out of reach: whatever waits was not its own fault; all keep their place for
            // the next run.
            for (Queued& queued : queue_) {
                queued.setAside = false;
            }
            break;
        }
        if (tried != queue_.end()) {
            queue_.erase(tried);
        }
        if (!delivered && !failedStatus) {
            continue;  // no word from the server either way
        }
        // The server answers: the events set aside failed on their own.
        std::vector<std::string> dropped;
        for (auto queued = queue_.begin(); queued != queue_.end();) {
            if (!queued->setAside) {
                ++queued;
                continue;
            }
            queued->setAside = false;
            ++queued->overtaken;
            if (queued->overtaken < 2 && !queued->failedAtLastAttempt) {
                ++queued;  // tried again now
                continue;
            }
            logger("The event " + queued->key + " was dropped: " +
                       (queued->overtaken >= 2 ? "it failed again while later events got through."
                                               : "it failed at its last attempt while later "
                                                 "events got through."),
                   LogLevel::warning);
            dropped.push_back(queued->key);
            queued = queue_.erase(queued);
        }
        for (const std::string& key : dropped) {
            try {
                co_await local->deleteKey(key);
            } catch (...) {
                logger("Error processing push event RemoteRequest " +
                           errorText(std::current_exception()),
                       LogLevel::error);
            }
            if (!owns()) {
                co_return;
            }
        }
    }
    if (owns()) {
        running_ = false;
    }
}

}  // namespace melvora
