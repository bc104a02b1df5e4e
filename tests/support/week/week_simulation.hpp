#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/date_time.hpp"
#include "platform/virtual_clock.hpp"

namespace melvora::testing {

// What happens to the zone during a simulated run: when the faults come, all in local time.
struct WeekPlan {
    struct Window {
        DateTime from;
        DateTime to;
    };

    DateTime start;
    DateTime end;
    // Both servers unreachable (connections refused).
    std::optional<Window> networkGone;
    // Every API route answers 402.
    std::optional<Window> suspension;
    // The audio back end freezes the position of what it plays.
    std::vector<DateTime> stalls;
    // The stored file of a song of the evening segment is overwritten with other bytes, and
    // so is the file of the next song queued after that moment (it then breaks as it plays).
    std::optional<DateTime> corruptSong;
    // The zone replaces the player's current mix and the next heartbeat asks for a sync.
    std::optional<DateTime> mixChange;
    // The sound device is gone: the player plays on through the null output, unheard.
    std::optional<Window> deviceGone;
    // The next song queued after this has 40 s of digital silence in its middle.
    std::optional<DateTime> silentSong;
    // The program starts again (from its splash screen); inside networkGone, a start
    // without network.
    std::optional<DateTime> restart;
    // Answers 404 on the music host from the start.
    std::int64_t missingSongId = 5003;
    // Real time each API answer takes, as on a loaded machine: the run must come out the same.
    std::chrono::milliseconds apiLatency{0};

    // Monday 08:00 to the next Monday 08:00 from `monday`, six hours without network with a
    // start inside them, five stalls, an hour suspended (lifted between two heartbeats), a
    // mix change, a corrupt file, ten minutes without a sound device, a song with silence
    // in its middle.
    static WeekPlan week(const DateTime& monday);
    // The same faults squeezed into `hours` from `start` (a short run for the tests).
    static WeekPlan compressed(const DateTime& start, std::chrono::hours hours);
};

struct DeadAirStretch {
    DateTime from;
    std::chrono::seconds length{0};
    // What kept the music off, in a few words (the table sums by it), and the details.
    std::string kind;
    std::string cause;
    // Whether the player could have kept the music on: not while the sound device itself
    // is gone.
    bool avoidable = true;
    // The longest the cause may keep the music off by design; 0 when nothing explains it.
    std::chrono::seconds allowed{0};
    bool explained() const { return allowed.count() > 0 && length <= allowed; }
};

struct AdvertOutcome {
    // excused: not played while the player was not allowed to play (error page, suspension).
    enum class Kind { onTime, late, missed, excused };
    DateTime due;
    std::int64_t announcementId = 0;
    bool interrupts = false;
    Kind kind = Kind::missed;
    std::optional<DateTime> playedAt;
    std::string note;
};

struct FaultMark {
    DateTime from;
    std::optional<DateTime> to;
    std::string what;
};

// Whether a scripted fault was seen to act on the program, and the evidence.
struct FaultCheck {
    std::string fault;
    bool happened = false;
    std::string evidence;
};

// One minute of the timeline: seconds of each kind heard.
struct TimelineMinute {
    std::uint8_t song = 0;
    std::uint8_t advert = 0;
    std::uint8_t silence = 0;
    std::uint8_t dead = 0;
    std::uint8_t excused = 0;
    std::int64_t segmentId = 0;  // of the last song heard in the minute
};

struct WeekReport {
    DateTime start;
    DateTime end;

    std::chrono::seconds heard{0};      // songs, adverts and the schedule's silence item
    std::chrono::seconds silence{0};    // of which the silence item
    std::chrono::seconds suspended{0};  // nothing heard while the zone was suspended
    std::chrono::seconds heardBeforeSuspensionKnown{0};  // before the first 402 answer
    std::chrono::seconds heardWhileSuspended{0};          // after it: the player should be still
    std::vector<std::pair<DateTime, std::string>> suspendedPlay;  // what began to be heard
    std::vector<DeadAirStretch> deadAir;

    std::vector<AdvertOutcome> adverts;
    int advertsPlayed = 0;
    int advertsPublished = 0;    // by the scheduler, in the minutes judged
    int advertsPlayedTwice = 0;  // a due minute served by more than one play
    int advertsUnasked = 0;      // plays that answer no publication of the scheduler
    int midnightOccurrences = 0;  // due at 00:00, which the scheduler never schedules
    std::vector<std::string> advertNotes;

    int eventsPushed = 0;
    int eventsDelivered = 0;
    int eventsDeliveredTwice = 0;
    int eventsStored = 0;

    int songsPlayed = 0;
    int songsCut = 0;  // left more than 5 s before their end
    int itemsFailed = 0;
    std::optional<std::chrono::seconds> shortestRepeat;
    std::string shortestRepeatNote;
    int repeatRuleBreaks = 0;
    std::vector<std::string> repeatNotes;

    struct Memory {
        DateTime at;
        long residentKb = 0;
        long heapInUseKb = 0;  // 0 where the C library does not tell
        long queueLength = 0;  // the player's playlist: played items beyond a short tail leave it
    };
    std::vector<Memory> memory;
    // What the harness itself holds at each reading of `memory` (its records of the run),
    // left out of the product's figures.
    std::vector<long> harnessKb;
    // The product's heap and resident growth per day, from the first day's end to the
    // last (none before two days).
    std::optional<double> heapPerDayKb() const;
    std::optional<double> residentPerDayKb() const;

    int restarts = 0;
    std::vector<std::string> screens;  // every screen change off the player, with its time
    std::vector<std::string> uncaughtErrors;
    std::vector<FaultMark> faults;
    std::vector<FaultCheck> faultChecks;
    std::vector<std::string> clockChanges;  // daylight-saving changes inside the run
    std::vector<TimelineMinute> minutes;  // from start, one per minute

    int eventsLost() const { return eventsPushed - eventsDelivered - eventsStored; }
    std::chrono::seconds deadAirTotal() const;
    // The dead air the player could have avoided: every stretch but the time the sound
    // device itself was gone. The schedule's silence item counts as heard and the
    // suspension as excused, so neither is dead air.
    std::chrono::seconds avoidableDeadAir() const;
    // Adverts played late (see AdvertOutcome) and more than `late` after their minute; a
    // waiting advert on time waits for the end of the item it came in.
    int advertsLaterThan(std::chrono::seconds late) const;
    std::chrono::seconds longestDeadAir() const;
    int advertsOf(AdvertOutcome::Kind kind) const;
    int unexplainedDeadAir() const;
    // Adverts missed while playing was allowed, played twice or unasked.
    int advertFaults() const;
    int faultsNotSeen() const;

    // The table printed at the end of a run.
    std::string table() const;
};

// Draws the run: one row per day, a column per minute coloured by what was heard, the
// faults marked. Throws std::runtime_error when the file cannot be written.
void drawTimeline(const WeekReport& report, const std::filesystem::path& png);

// The whole program on the virtual clock for a plan's span: the real wiring and buckets
// under `root`, the fake API and file host serving the standard zone, a fake audio player,
// and this object acting as the screens (the splash screen starts the sequence; the error
// screen is the program's own page, which retries after its delay and, while suspended,
// asks the server every 30 s). Needs the Qt application and `clock` registered as the
// Clock; registers its own logger. Event loop only.
class WeekSimulation {
public:
    WeekSimulation(VirtualClock& clock, std::filesystem::path root, WeekPlan plan);
    ~WeekSimulation();
    WeekSimulation(const WeekSimulation&) = delete;
    WeekSimulation& operator=(const WeekSimulation&) = delete;

    // Runs the plan from its start to its end and returns what was seen. `progress`, when
    // given, receives a line at the end of each simulated day.
    WeekReport run(std::ostream* progress = nullptr);

    // Stops what the program runs and lets downloads and deliveries end with the servers
    // gone, so that nothing is left waiting when the clock goes.
    void finish();

    // The program's log file.
    std::filesystem::path logFile() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace melvora::testing
