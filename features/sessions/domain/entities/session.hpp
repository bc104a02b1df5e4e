#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/date_time.hpp"

namespace melvora {

enum class SessionDataState { playing };

// "SessionDataState.<value>"
std::string toString(SessionDataState state);

// One sample of the session: the system volume at a session second.
struct SessionData {
    std::int64_t elapsedSeconds = 0;
    SessionDataState state = SessionDataState::playing;
    int volume = 0;  // per cent, 0 to 100

    friend bool operator==(const SessionData&, const SessionData&) = default;
};

// The sample a new session holder starts from: second 0, volume 0.
inline constexpr SessionData initialSessionData{0, SessionDataState::playing, 0};

// One run of the player as the server knows it. Copies share one list of samples: a
// heartbeat records a sample on the published session, and the repository removes what it
// reported from the same list, so samples that were not reported stay for the next try.
// No value equality: every published session is a new state.
class Session {
public:
    static constexpr const char* windowsPlatform = "windows";

    // `creationTime` and `localTime` are UTC; no samples.
    Session(DateTime creationTime, DateTime localTime, std::string osPlatform,
            std::string osVersion, std::string appVersion, std::string localUuid,
            std::int64_t elapsedSeconds);

    const DateTime& creationTime() const noexcept { return creationTime_; }
    const DateTime& localTime() const noexcept { return localTime_; }
    const std::string& osPlatform() const noexcept { return osPlatform_; }
    const std::string& osVersion() const noexcept { return osVersion_; }
    const std::string& appVersion() const noexcept { return appVersion_; }
    const std::string& localUuid() const noexcept { return localUuid_; }
    std::int64_t elapsedSeconds() const noexcept { return elapsedSeconds_; }
    // The samples recorded since the last successful report.
    const std::vector<SessionData>& data() const noexcept { return *data_; }

    // Whole seconds between the creation and `nowUtc`, whichever comes first.
    std::int64_t getElapsedSeconds(const DateTime& nowUtc) const noexcept;
    // The same against the registered clock.
    std::int64_t getElapsedSeconds() const;

    // Replaces any sample of the same second, then appends (elapsedSeconds, playing, volume).
    void addSessionData(std::int64_t elapsedSeconds, int volume);
    void clearSessionData() noexcept;
    // Removes the first sample equal to each of `reported`: what a report carried, and
    // nothing recorded while it was on its way.
    void removeReported(const std::vector<SessionData>& reported);

    // A copy with new elapsed seconds and local time, sharing this session's samples.
    Session copyWith(std::int64_t elapsedSeconds, DateTime localTime) const;

    // The multi-line form for the log.
    std::string toStringRepresentation() const;

private:
    DateTime creationTime_;
    DateTime localTime_;
    std::string osPlatform_;
    std::string osVersion_;
    std::string appVersion_;
    std::string localUuid_;
    std::int64_t elapsedSeconds_;
    std::shared_ptr<std::vector<SessionData>> data_;
};

// What the player takes from the server's answer to a registration or heartbeat.
struct SessionResponse {
    bool updateRadios = false;
    bool updateAppVersion = false;

    friend bool operator==(const SessionResponse&, const SessionResponse&) = default;
};

}  // namespace melvora
