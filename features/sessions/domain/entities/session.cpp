/*
 * Holds a session's identity, times and volume samples. The samples sit behind a shared pointer
 * that copies have in common, so adding or removing one through a copy shows in the others, while
 * elapsed seconds and local time belong to each copy. The repository depends on this: it removes
 * sent samples from its own copy, and the published session loses them too. Code that needs a
 * fixed set of samples has to copy the values first.
 */
#include "features/sessions/domain/entities/session.hpp"

#include <algorithm>

#include "platform/clock.hpp"

namespace melvora {

std::string toString(SessionDataState state) {
    switch (state) {
        case SessionDataState::playing:
            return "SessionDataState.playing";
    }
    return "SessionDataState.playing";
}

// Allocates a new list, so a session built here, unlike a copy, starts with samples of its own.
Session::Session(DateTime creationTime, DateTime localTime, std::string osPlatform,
                 std::string osVersion, std::string appVersion, std::string localUuid,
                 std::int64_t elapsedSeconds)
    : creationTime_(creationTime),
      localTime_(localTime),
      osPlatform_(std::move(osPlatform)),
      osVersion_(std::move(osVersion)),
      appVersion_(std::move(appVersion)),
      localUuid_(std::move(localUuid)),
      elapsedSeconds_(elapsedSeconds),
      data_(std::make_shared<std::vector<SessionData>>()) {}

std::int64_t Session::getElapsedSeconds(const DateTime& nowUtc) const noexcept {
    // Cuts to whole seconds and drops the sign: a clock set back to 30 s before the creation time
    // gives 30, not -30.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(nowUtc - creationTime_);
    return seconds.count() < 0 ? -seconds.count() : seconds.count();
}

std::int64_t Session::getElapsedSeconds() const {
    return getElapsedSeconds(clock().nowUtc());
}

void Session::addSessionData(std::int64_t elapsedSeconds, int volume) {
    // Keeps at most one sample per second: adding volume 55 at 10 s removes an earlier volume 40
    // at 10 s, and the new sample goes to the end.
    std::erase_if(
        *data_, [&](const SessionData& sample) { return sample.elapsedSeconds == elapsedSeconds; });
    data_->push_back(SessionData{elapsedSeconds, SessionDataState::playing, volume});
}

void Session::clearSessionData() noexcept {
    data_->clear();
}

void Session::removeReported(const std::vector<SessionData>& reported) {
    for (const SessionData& sample : reported) {
        // Removes one equal sample per reported entry. Entries no longer in the list are skipped,
        // so passing samples that are already gone changes nothing.
        const auto it = std::find(data_->begin(), data_->end(), sample);
        if (it != data_->end()) {
            data_->erase(it);
        }
    }
}

Session Session::copyWith(std::int64_t elapsedSeconds, DateTime localTime) const {
    Session copy = *this;
    copy.elapsedSeconds_ = elapsedSeconds;
    copy.localTime_ = localTime;
    return copy;
}

std::string Session::toStringRepresentation() const {
    std::string text =
        "Session: \n  localUuid: " + localUuid_ + "\n  creationTime: " + creationTime_.toString() +
        "\n  localTime: " + localTime_.toString() + "\n  osPlatform: " + osPlatform_ +
        "\n  osVersion: " + osVersion_ + "\n  appVersion: " + appVersion_ +
        "\n  elapsedSeconds: " + std::to_string(elapsedSeconds_) + "\n  data: ";
    for (const SessionData& sample : *data_) {
        text += "    SessionData: \n      state: " + toString(sample.state) +
                "\n      volume: " + std::to_string(sample.volume) +
                "\n      elapsedSeconds: " + std::to_string(sample.elapsedSeconds);
    }
    return text;
}

}  // namespace melvora
