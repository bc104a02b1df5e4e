/*
 * Plays a planned stretch of days through the wired program, against fake servers and a fake audio
 * player, in virtual time, and judges what was heard. The constructor wires everything and arms
 * the fault timers; run() then starts the program. advanceTo moves the clock in steps of up to a
 * second, letting replies land and acting on the router's screen, while a one-second sampler sorts
 * each second into heard, excused or dead. Plays, advert publications and log counts gathered on
 * the way are judged after the last day. finish() comes last, since it takes the fake servers
 * away.
 */
#include "support/week/week_simulation.hpp"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "design_system/elements/smart_text.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "features/advertisements/domain/cubits/announcement_cubit.hpp"
#include "features/common/di/dependency_injection.hpp"
#include "features/common/routes/melvora_router.hpp"
#include "features/common/routes/routes.hpp"
#include "features/common/wired_zone.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/error/presentation/error_page.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/player/domain/utils/media_item_extension.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "features/splash/presentation/cubits/splash_page_cubit.hpp"
#include "melvora_core/failures/error_model.hpp"
#include "melvora_core/helpers/http_helper/host_map.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "melvora_core/logger/logger_service.hpp"
#include "melvora_core/logger/mv_logger.hpp"
#include "platform/event_loop.hpp"
#include "platform/service_locator.hpp"
#include "support/fake_audio_player.hpp"

namespace melvora::testing {

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// Length the fake player gives each advert, whatever the zone's data says about it; resolveTrack
// applies it to any location with an advert's digest.
constexpr Microseconds advertLength = 25s;
// A stretch that starts this soon after a fault is the fault's doing.
constexpr auto faultReach = 10s;

// What the program logs when a scripted fault acts on it.
constexpr const char* watchdogSkip = "The audio player position is not updated";
// These texts are searched for inside log lines and also serve as keys of the logger's counters.
// If the program words a message differently, its count stays at zero and the matching check
// reports the fault as not seen.
constexpr const char* hashMismatch = "SHA1 hash mismatch";
constexpr const char* notAvailable = "The file is not available at the given URL";
constexpr const char* refused = "Connection refused";
constexpr const char* paymentRequired = "Payment Required";
constexpr const char* beyondDuration = "greater than duration";
constexpr const char* streamError = "A stream error occurred";
// changeMix writes this same text as the new mix's title, so log lines that name the mix show that
// the program took the change over. The two places must agree.
constexpr const char* newMixTitle = "Tienda centro 2";
constexpr const char* noDevice = "No sound device or sound server could be opened";
constexpr const char* deviceAgain = "A sound device was opened again";
constexpr const char* silentSkip = "The output stayed below -60 dBFS";
// Where the silent song is silent, and how soon the output sentinel must leave it.
constexpr Microseconds silenceLength = 40s;
// Used twice: as the allowance of the dead-air stretch the silence causes, and as the limit
// checkFaults sets for leaving the song.
constexpr auto silentSkipBound = 12s;

// Passes every line on to the file logger, counting pushed events and the lines that show
// a fault at work, and keeping the last warning, which explains what goes wrong next.
class CountingLogger final : public LoggerService {
public:
    // Gives each pattern an entry of zero. count() reads with at(), so a pattern missing from this
    // list would throw there instead of reading as never logged.
    explicit CountingLogger(std::shared_ptr<LoggerService> inner) : inner_(std::move(inner)) {
        for (const char* pattern :
             {watchdogSkip, hashMismatch, notAvailable, refused, paymentRequired, beyondDuration,
              streamError, newMixTitle, noDevice, deviceAgain, silentSkip}) {
            counts[pattern] = 0;
        }
    }

    void log(const std::string& text, const std::exception_ptr& error,
             LogLevel level) noexcept override {
        // Forwards the line first, so the file log is complete even if the reading below gives up
        // on it. The method is noexcept, and a number that fails to parse would otherwise end the
        // process; hence the catch that swallows everything.
        inner_->log(text, error, level);
        try {
            // Two fragments are tested because the text between them differs from event to event.
            if (text.find("The event ") != std::string::npos &&
                text.find(" was pushed: ") != std::string::npos) {
                ++pushed;
            }
            // The chooser's history grows by one pick per line.
            static const std::string picked = "last songId and segmentId ";
            if (text.rfind("stored ", 0) == 0) {
                if (const auto at = text.find(picked); at != std::string::npos) {
                    // The rest of the line starts with the pair: "12:1003" becomes song 12 of
                    // segment 1003. std::stoll stops at the first character that is not a digit,
                    // so text after the pair does no harm.
                    const std::string pair = text.substr(at + picked.size());
                    const auto colon = pair.find(':');
                    picks.emplace_back(std::stoll(pair.substr(0, colon)),
                                       std::stoll(pair.substr(colon + 1)));
                }
            }
            // One line may raise several counters, since each pattern is tested on its own.
            for (auto& [pattern, count] : counts) {
                if (text.find(pattern) != std::string::npos) {
                    ++count;
                }
            }
            if (level >= LogLevel::warning) {
                const auto lineEnd = text.find('\n');
                // Keeps the first line of the message, at most 220 characters. For a text without
                // a line break `lineEnd` is the largest possible size, and the minimum then picks
                // 220.
                lastTrouble = text.substr(0, std::min<std::size_t>(lineEnd, 220));
            }
        } catch (...) {
        }
    }

    // Throws std::out_of_range for a text that the constructor did not list.
    int count(const char* pattern) const { return counts.at(pattern); }

    int pushed = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> picks;  // song id, segment id
    std::map<std::string, int> counts;
    std::string lastTrouble;

private:
    std::shared_ptr<LoggerService> inner_;
};

// The program's network client, counting the replies still under way: the clock waits for
// them.
class CountingNetworkAccess final : public QNetworkAccessManager {
public:
    // settle() waits until this is zero before virtual time may move on.
    int inFlight() const { return static_cast<int>(active_.size()); }

protected:
    // The hook through which QNetworkAccessManager starts its requests, so get, post and the other
    // calls are all counted here without the program knowing.
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoing) override {
        QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, request, outgoing);
        active_.insert(reply);
        // The coroutine awaiting a reply resumes from a call that `finished` queues (QCoro's
        // signal awaiter), so the reply counts until that call has run: a pass of the loop
        // may end between the two, and the clock must not move on before the program acts on
        // the answer. Queued twice, to run after the awaiter's call queued by the same signal.
        QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] {
            QMetaObject::invokeMethod(
                this,
                [this, reply = QPointer<QNetworkReply>(reply)] {
                    QMetaObject::invokeMethod(
                        this,
                        [this, reply] {
                            // A reply deleted meanwhile was counted out as it went.
                            if (reply) {
                                active_.remove(reply.data());
                            }
                        },
                        Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        });
        // Covers a reply deleted before its queued removal ran, or one that never finished.
        // Without it the count would stay above zero and settle() would wait until its limit and
        // throw.
        QObject::connect(reply, &QObject::destroyed, this, [this, reply] {
            active_.remove(reply);
        });
        return reply;
    }

private:
    // The pointers serve as keys and are never followed through this set.
    QSet<QObject*> active_;
};

// The heap's bytes in use (glibc), after handing freed pages back to the system so that the
// resident figure counts what is held rather than what the allocator kept.
long heapInUseKb() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
    return static_cast<long>(::mallinfo2().uordblks / 1024);
#else
    // With another C library the heap figure is zero throughout, so heap growth reads as zero
    // there too.
    return 0;
#endif
}

// Reads the "VmRSS:" line of Linux's process status. std::stol skips the blanks before the number
// and stops at the unit after it. Without that file the result is 0.
long residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// The digest part of a song or advert location (local file or URL): the file name's stem.
std::string_view digestOf(std::string_view location) {
    // "songs/ab12.mp3" gives "ab12". Both kinds of slash are accepted, so local paths of either
    // style and URLs of one file give the same key. The result points into the argument and must
    // not outlive it.
    const auto slash = location.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? location : location.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Returns an owned copy, so a temporary string may be passed and the result kept as a map key.
std::string digestOf(const std::string& url) {
    return std::string(digestOf(std::string_view(url)));
}

std::string shortTime(const DateTime& t) {
    return t.toString().substr(0, 19);
}

// Cuts to whole seconds: 3.9 s prints as "3 s".
std::string seconds(Microseconds d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

// A small reader of the rules the zone's announcements use: FREQ MINUTELY (INTERVAL),
// HOURLY and DAILY with BYHOUR and BYMINUTE lists. Enough to know, from the wall clock
// alone, which minutes are due.
struct SimpleRule {
    // hours and minutes hold the BYHOUR and BYMINUTE lists; an empty hours set means each hour of
    // the day.
    std::string freq;
    int interval = 1;
    std::set<int> hours;
    std::set<int> minutes;
    // Cleared for anything this reader cannot decide on. judgeAdverts then notes the rule as not
    // checked instead of judging adverts by a wrong reading.
    bool understood = true;

    // "FREQ=DAILY;BYHOUR=9,18;BYMINUTE=30" gives hours {9, 18} and minutes {30}. A part without
    // "=" or with an unknown key does not stop the parsing; it marks the whole rule as not
    // understood. A value that should be a number and is not makes std::stoi throw.
    static SimpleRule parse(const std::string& text) {
        SimpleRule rule;
        std::stringstream parts(text);
        for (std::string part; std::getline(parts, part, ';');) {
            const auto eq = part.find('=');
            if (eq == std::string::npos) {
                rule.understood = false;
                continue;
            }
            const std::string key = part.substr(0, eq);
            const std::string value = part.substr(eq + 1);
            auto numbers = [&value] {
                std::set<int> out;
                std::stringstream list(value);
                for (std::string n; std::getline(list, n, ',');) {
                    out.insert(std::stoi(n));
                }
                return out;
            };
            if (key == "FREQ") {
                rule.freq = value;
            } else if (key == "INTERVAL") {
                rule.interval = std::stoi(value);
            } else if (key == "BYHOUR") {
                rule.hours = numbers();
            } else if (key == "BYMINUTE") {
                rule.minutes = numbers();
            } else {
                rule.understood = false;
            }
        }
        // Without BYMINUTE the minute of an hourly rule would have to come from outside this text,
        // so the rule is not judged. The same goes for a daily rule that lacks its hours or
        // minutes.
        if (rule.freq == "HOURLY" && rule.minutes.empty()) {
            rule.understood = false;
        }
        if (rule.freq == "DAILY" && (rule.hours.empty() || rule.minutes.empty())) {
            rule.understood = false;
        }
        if (rule.freq != "MINUTELY" && rule.freq != "HOURLY" && rule.freq != "DAILY") {
            rule.understood = false;
        }
        return rule;
    }

    // Answers from the local hour and minute alone. MINUTELY counts from midnight: with an
    // interval of 15, 09:45 is minute 585, which 15 divides, so it is due. The interval must not
    // be zero. Callers check `understood` first.
    bool due(int hour, int minute) const {
        if (freq == "MINUTELY") {
            return (hour * 60 + minute) % interval == 0;
        }
        const bool hourOk = hours.empty() || hours.count(hour) > 0;
        return hourOk && minutes.count(minute) > 0;
    }
};

// The back end's wrong durations, by song id: some songs say they are shorter than they
// are (and are cut where the player thinks they end), some say nothing at first and then
// twice their length (and end with nothing queued after them).
enum class WrongDuration { none, short60, double2x };
// Songs 7, 32 and 57 are reported too short, songs 13 and 38 at twice their length. resolveTrack
// tests the same remainders when it builds the tracks, so both places have to change together.
WrongDuration wrongDurationOf(std::int64_t songId) {
    return songId % 25 == 7 ? WrongDuration::short60
           : songId % 25 == 13 ? WrongDuration::double2x
                               : WrongDuration::none;
}

// Compares calendar fields, so seconds are ignored. In the hour that repeats when daylight saving
// ends, both passes of a minute compare equal; judgeAdverts likewise judges such a minute once.
bool sameMinute(const DateTime& a, const DateTime& b) {
    const auto x = a.fields();
    const auto y = b.fields();
    return x.year == y.year && x.month == y.month && x.day == y.day && x.hour == y.hour &&
           x.minute == y.minute;
}

}  // namespace

// --- The plan ---

WeekPlan WeekPlan::week(const DateTime& monday) {
    // Takes only the date of `monday`. Each moment is built from local calendar fields, so the
    // hours of the plan stay wall-clock hours even when a clock change falls inside the week;
    // adding fixed spans to the start would shift them.
    const auto f = monday.fields();
    auto at = [&f](int day, int hour, int minute = 0) {
        return DateTime::local(f.year, f.month, f.day + day, hour, minute);
    };
    WeekPlan plan;
    plan.start = at(0, 8);
    plan.end = at(7, 8);
    // Monday 15:07 is the first. Each stall is judged 8 s after it begins and shares its
    // bookkeeping with the others, so two stalls must lie further apart than that.
    plan.stalls = {at(0, 15, 7), at(2, 11, 3), at(2, 14, 20), at(3, 9, 45), at(4, 17, 10)};
    plan.networkGone = Window{at(1, 10), at(1, 16)};
    plan.corruptSong = at(1, 19);
    // Falls inside the network window of the same Tuesday, 10:00 to 16:00, so this start happens
    // offline. checkFaults checks for a start without network only when the two overlap like this.
    plan.restart = at(1, 12, 10);
    // Lifted at 13:01:37: between two heartbeats, wherever they fall.
    plan.suspension = Window{at(3, 12), at(3, 13, 1) + 37s};
    plan.mixChange = at(4, 10);
    plan.silentSong = at(2, 16);
    plan.deviceGone = Window{at(5, 11), at(5, 11, 10)};
    return plan;
}

// Places the faults at fixed shares of the span. For 24 hours the network is gone from 3 h 36 min
// to 7 h 12 min and the restart comes at 4 h 48 min, so it still falls inside the outage.
WeekPlan WeekPlan::compressed(const DateTime& start, std::chrono::hours hours) {
    WeekPlan plan;
    plan.start = start;
    plan.end = start + hours;
    const Microseconds span = plan.end - plan.start;
    // Measures elapsed time, not calendar hours, so a clock change inside the span does not move
    // the faults against each other.
    auto at = [&start, span](double share) {
        return start + std::chrono::duration_cast<Microseconds>(span * share);
    };
    plan.stalls = {at(0.08), at(0.45), at(0.8)};
    plan.networkGone = Window{at(0.15), at(0.3)};
    plan.corruptSong = at(0.32);
    plan.restart = at(0.2);
    plan.suspension = Window{at(0.5), at(0.55) + 97s};
    plan.mixChange = at(0.65);
    plan.silentSong = at(0.4);
    // The ten minutes do not shrink with the span. The window ends before the stall at 0.8 when a
    // tenth of the span is longer than that, so for spans above 100 minutes.
    plan.deviceGone = Window{at(0.7), at(0.7) + 10min};
    return plan;
}

// --- The report ---

std::chrono::seconds WeekReport::deadAirTotal() const {
    std::chrono::seconds total{0};
    for (const auto& stretch : deadAir) {
        total += stretch.length;
    }
    return total;
}

std::chrono::seconds WeekReport::avoidableDeadAir() const {
    std::chrono::seconds total{0};
    for (const auto& stretch : deadAir) {
        // Stretches the player could do nothing about add zero; openStretch marks these while the
        // device is gone.
        total += stretch.avoidable ? stretch.length : 0s;
    }
    return total;
}

// An advert judged on time or missed is not counted, and a late one needs a start time to measure
// from. A delay of exactly `late` does not count.
int WeekReport::advertsLaterThan(std::chrono::seconds late) const {
    return static_cast<int>(std::count_if(adverts.begin(), adverts.end(), [late](const auto& a) {
        return a.kind == AdvertOutcome::Kind::late && a.playedAt && *a.playedAt - a.due > late;
    }));
}

namespace {

// Takes a pointer to the member to compare, so heap and resident memory share one formula. The
// harness's own records are subtracted at each end: 100000 and 103500 kB with 100 and 700 kB of
// records over seven samples give (102800 - 99900) / 6, about 483 kB per day. Empty with fewer
// than two samples, or when the two lists do not match in length.
std::optional<double> perDay(const std::vector<WeekReport::Memory>& memory,
                             const std::vector<long>& harness, long WeekReport::Memory::*field) {
    if (memory.size() < 2 || harness.size() != memory.size()) {
        return std::nullopt;
    }
    const long first = memory.front().*field - harness.front();
    const long last = memory.back().*field - harness.back();
    return static_cast<double>(last - first) / static_cast<double>(memory.size() - 1);
}

}  // namespace

std::optional<double> WeekReport::heapPerDayKb() const {
    return perDay(memory, harnessKb, &Memory::heapInUseKb);
}

std::optional<double> WeekReport::residentPerDayKb() const {
    return perDay(memory, harnessKb, &Memory::residentKb);
}

std::chrono::seconds WeekReport::longestDeadAir() const {
    std::chrono::seconds longest{0};
    for (const auto& stretch : deadAir) {
        longest = std::max(longest, stretch.length);
    }
    return longest;
}

int WeekReport::advertsOf(AdvertOutcome::Kind kind) const {
    return static_cast<int>(std::count_if(adverts.begin(), adverts.end(),
                                          [kind](const auto& a) { return a.kind == kind; }));
}

// Late adverts are not in this sum; it counts those that never came, came twice or came unasked.
int WeekReport::advertFaults() const {
    return advertsOf(AdvertOutcome::Kind::missed) + advertsPlayedTwice + advertsUnasked;
}

int WeekReport::faultsNotSeen() const {
    // Counts checks whose evidence did not appear. A test can use it to refuse a good result from
    // a run in which the faults did not take effect.
    return static_cast<int>(std::count_if(faultChecks.begin(), faultChecks.end(),
                                          [](const auto& c) { return !c.happened; }));
}

int WeekReport::unexplainedDeadAir() const {
    return static_cast<int>(std::count_if(deadAir.begin(), deadAir.end(),
                                          [](const auto& s) { return !s.explained(); }));
}

// --- The simulation ---

struct WeekSimulation::State {
    // The harness's own record of one item the player began. It outlives the player's record,
    // which is trimmed after each simulated day, and `kind` stays `other` when the playlist entry
    // could no longer be matched.
    struct Play {
        DateTime startedAt;
        // Counts from the start of the run, including plays the player has since forgotten, so it
        // equals the position in `plays`.
        std::size_t playedIndex = 0;
        bool failed = false;
        enum class Kind { song, advert, silence, other } kind = Kind::other;
        std::int64_t songId = 0;
        std::int64_t segmentId = 0;
        std::int64_t announcementId = 0;
        std::int64_t advertId = 0;
        bool interrupts = false;
        // How far it got, and a song's real length.
        Microseconds reached{0};
        // Zero when the song is unknown; judgeSongs then does not ask whether it was cut short.
        Microseconds length{0};
    };
    // One advert as the scheduler published it.
    struct Publication {
        // `at` is when the scheduler's list arrived and `minute` the time the advert is meant for.
        // Matching to a due minute uses `minute`; matching to a play uses `at`, since a play can
        // only answer what was already published.
        DateTime at;
        DateTime minute;
        std::int64_t announcementId = 0;
        std::int64_t advertId = 0;
        bool interrupts = false;
    };
    struct SongInfo {
        std::int64_t id = 0;
        Microseconds length{0};
    };

    State(VirtualClock& c, std::filesystem::path r, WeekPlan p)
        : clock(c), root(std::move(r)), plan(std::move(p)) {}

    // Held by reference, so the clock must outlive the simulation.
    VirtualClock& clock;
    std::filesystem::path root;
    WeekPlan plan;

    std::shared_ptr<CountingLogger> log;
    // The player the handler receives first. The sampler reads this one, so a later player built
    // for the program would go unobserved.
    std::shared_ptr<FakeAudioPlayer> player;
    std::unique_ptr<WiredZone> wired;
    std::shared_ptr<CountingNetworkAccess> network;
    // A local port where nothing listens; setNetwork points the hosts at it during the outage.
    quint16 deadPort = 0;

    // Keyed by the stem of the file name, so a song is recognised both as a stored file and as a
    // URL.
    std::unordered_map<std::string, SongInfo> songsByDigest;
    std::unordered_map<std::string, std::int64_t> advertsByDigest;
    // Songs per segment, from which judgeSongs derives how far back the chooser must avoid a song.
    std::map<std::int64_t, std::size_t> segmentSizes;

    // The API as the zone's account sees it.
    bool suspended = false;
    // A one-shot request: the next session update answers with the sync flag and clears it.
    bool askForSync = false;
    // Digests of the events delivered: a bounded record, enough to tell a second delivery.
    std::unordered_set<std::size_t> deliveredEvents;
    int delivered = 0;
    int deliveredTwice = 0;

    // Faults in force.
    std::map<std::string, QByteArray> corrupted;  // stored file: its sound content
    // Remains set until a suitable song is in the queue; the sampler tries again each second.
    bool corruptNextQueued = false;
    std::optional<DateTime> brokenSince;  // a corrupt item began to play
    // The log counters run for the whole simulation, so what a fault caused is the difference from
    // the value kept here.
    std::map<std::string, int> countsAtStart;  // of the logger, when a window opened
    std::vector<std::string> stallEvidence;
    QByteArray missingPath;
    int stallsRecovered = 0;
    // Holds the timer handles of the plan until finish() clears them.
    std::vector<Timer> faultTimers;
    std::optional<DateTime> lastStall;
    std::optional<DateTime> liftedAt;
    std::optional<DateTime> suspensionNoticed;  // the error page first shown for it
    std::optional<DateTime> mixChangedAt;
    std::optional<DateTime> deviceBackAt;
    std::optional<DateTime> deviceHeardAgain;
    std::optional<DateTime> networkBackAt;
    std::optional<DateTime> restartedAt;
    std::optional<DateTime> heartbeatAfterNetwork;
    std::optional<DateTime> lastHeartbeat;  // the last heartbeat request, answered or not
    // Copied from lastHeartbeat at the moment of the lift, before later heartbeats overwrite that
    // field.
    std::optional<DateTime> heartbeatBeforeLift;
    std::optional<DateTime> musicAfterLift;
    bool silentSongPending = false;
    std::string silentLocation;  // the stored song made silent in its middle
    std::optional<DateTime> silenceHeardFrom;  // its silence began to be played
    std::optional<DateTime> silenceLeftAt;     // the player left it
    std::vector<std::string> silenceEvidence;
    // The real error page while the program shows it: its retry and its questions to the
    // server are the program's.
    std::unique_ptr<ErrorPage> errorPage;

    // Observation.
    Subscription advertsPublished;
    std::vector<Publication> publications;
    Timer sampler;
    // The number of plays copied so far, counted from the start of the run, so play number i is
    // plays[i] although the player forgets its oldest entries.
    std::size_t playsSeen = 0;
    std::vector<Play> plays;
    std::size_t playedCountAtSample = 0;
    // No real position is negative, so the first sample sees a change even when the item still
    // stands at zero.
    Microseconds positionAtSample{-1};
    // The stretch still going on; its length is unknown until closeStretch. There is one at most,
    // because the sampler opens a new one only when this is empty.
    std::optional<DeadAirStretch> open;
    // Each change of screen with its time, oldest first; routeAt relies on that order.
    std::vector<std::pair<DateTime, std::string>> routes;
    std::string route;
    // The router's page for the screen last seen: a new one is a new navigation, even to
    // the same screen.
    std::weak_ptr<QObject> shownPage;
    WeekReport report;

    DateTime now() const { return clock.now(); }
    std::shared_ptr<MVAudioHandler> handler() const {
        return ServiceLocator::instance().get<MVAudioHandler>();
    }

    void setUp();
    std::optional<FakeTrack> resolveTrack(const AudioSource& source) const;
    void installApi();
    void scheduleFaults();
    void at(const DateTime& when, std::function<void()> action);
    void setNetwork(bool up);
    void corruptStoredSong();
    void changeMix();

    void settle();
    void advanceTo(const DateTime& target);
    void runTask(QCoro::Task<> task);
    void reactToScreen();

    void sample();
    void collectPlays();
    void openStretch(const DateTime& from);
    void closeStretch(const DateTime& until);
    // The start belongs to the window and the end does not, so the second of the lift already
    // counts as allowed to play.
    bool inSuspension(const DateTime& t) const {
        return plan.suspension && t >= plan.suspension->from && t < plan.suspension->to;
    }
    std::string routeAt(const DateTime& t) const;

    // The first song queued after the current item that is not corrupted and fits.
    const AudioSource* queuedSong(const std::function<bool(const AudioSource&)>& fits) const;
    void corruptQueuedSong();
    void silenceQueuedSong();
    void watchSilentSong(const DateTime& t, bool heard);
    long harnessKb() const;
    void judgeAdverts();
    void judgeSongs();
    void countEvents();
    void checkFaults();
    void findClockChanges();
};

// The order carries meaning. The logger is registered before the zone is wired, the clock stands
// at plan.start before the program is built on it, and the fault timers come last, since at()
// measures from the current virtual time.
void WeekSimulation::State::setUp() {
    auto file = std::make_shared<MvLogger>(
        LoggerFiles{root / "logs" / "melvora_app.log", root / "logs" / "melvora_app_old.log"});
    std::filesystem::create_directories(root / "logs");
    log = std::make_shared<CountingLogger>(file);
    auto& locator = ServiceLocator::instance();
    // The locator accepts a replacement of a service only between these two calls, so a later
    // accidental double registration is not let through.
    locator.setAllowReassignment(true);
    locator.registerSingleton<LoggerService>(log);
    locator.setAllowReassignment(false);

    player = std::make_shared<FakeAudioPlayer>();
    // The handler takes the first player; any later one would be a restart of the back end.
    auto first = player;
    // The first call hands out the observed player and empties the capture through std::exchange.
    // Any further call gets a new fake that the sampler does not look at.
    auto players = [first]() mutable -> std::shared_ptr<AudioPlayer> {
        if (first) {
            return std::exchange(first, nullptr);
        }
        return std::make_shared<FakeAudioPlayer>();
    };
    // Virtual time jumps to the plan's start before the program's objects exist, so none of their
    // timers can fire on the way.
    clock.advanceTo(plan.start);
    wired = std::make_unique<WiredZone>(clock, root, FakeZone::standard(), players);

    for (const auto& song : wired->zone.songs) {
        const auto length = std::chrono::seconds(song.at("length").get<std::int64_t>());
        // The zone's own length is taken as the song's real length. What the back end claims may
        // differ and is added per song in resolveTrack.
        songsByDigest[digestOf(song.at("path").get<std::string>())] =
            SongInfo{song.at("id").get<std::int64_t>(), length};
    }
    for (const auto& announcement : wired->zone.announcements.at("data")) {
        for (const auto& advert : announcement.at("adverts").at("data")) {
            advertsByDigest[digestOf(advert.at("path").get<std::string>())] =
                advert.at("id").get<std::int64_t>();
        }
    }
    for (const auto& [radio, answer] : wired->zone.segments) {
        for (const auto& segment : answer.at("data")) {
            segmentSizes[segment.at("id").get<std::int64_t>()] = segment.at("song_ids").size();
        }
    }
    // The player asks this for each source it loads, so changes to `corrupted` and
    // `silentLocation` made during the run reach items loaded afterwards.
    player->setTrackResolver([this](const AudioSource& source) { return resolveTrack(source); });
    // The shop's system volume is up: a turned-down output would be silence by choice.
    wired->volume->volume = 60;
    // Enough of the file host's log for a person to look at; the checks use its counts.
    wired->files->limitRequestLog(200);

    // The missing song answers 404 to every request for its file.
    for (const auto& file : wired->zone.files) {
        // Finds the missing song's file by its digest. The path is kept, because checkFaults
        // counts the GET and HEAD requests made for it.
        const auto found = songsByDigest.find(digestOf(file.url));
        if (found != songsByDigest.end() && found->second.id == plan.missingSongId) {
            // An error page, as a real host sends: a download of it fails its digest.
            FakeFileHost::File missing;
            missing.parts = {QByteArray("<html><body>404 Not Found</body></html>")};
            missing.status = 404;
            missingPath = file.path;
            missing.headStatus = 404;
            wired->files->serve(file.path, missing);
        }
    }

    // Registered as the program's client; settle() can wait only for requests that go through this
    // object.
    network = std::make_shared<CountingNetworkAccess>();
    locator.setAllowReassignment(true);
    locator.registerSingleton<QNetworkAccessManager>(network);
    locator.setAllowReassignment(false);
    // Listening on port 0 lets the system pick a free port. After the close, connections to it are
    // refused at once as long as nothing listens there, so an outage costs no waiting for
    // time-outs.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    deadPort = probe.serverPort();
    probe.close();

    // Records what the scheduler published and when, separately from what was played. judgeAdverts
    // compares the two and can so tell an advert never published from one published and not
    // played.
    advertsPublished = locator.get<AnnouncementCubit>()->scheduledAdvertStream()->listen(
        [this](const ScheduledAdverts& list) {
            for (const ScheduledAdvert& advert : list) {
                publications.push_back({now(), advert.dateTime, advert.announcementId,
                                        advert.advert.id, advert.shouldInterrupt});
            }
        });
    installApi();
    scheduleFaults();

    // The program loads its fonts and lays out its first page at its start; here the first
    // page laid out is the error page, days in. Paid now, that one-time cost is not read as
    // growth of the days that follow.
    MelvoraTheme::loadFonts();
    // Asking for the size hint forces the text to be laid out once; the value itself is not
    // needed.
    SmartText warmUp(QStringLiteral("Melvora"), TextStyle{TextRole::medium, true}, 2);
    (void)warmUp.sizeHint();
}

// Decides what the player finds at a location; the order of the tests matters, because a damaged
// file fails before its digest is looked up. An unknown location gives an empty result. The method
// is const and works from the fault state that the timers set.
std::optional<FakeTrack> WeekSimulation::State::resolveTrack(const AudioSource& source) const {
    if (const auto found = corrupted.find(source.location); found != corrupted.end()) {
        std::ifstream in(found->first, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        // The map keeps the undamaged content. Once the program has replaced the spoilt file by a
        // good download, the contents agree again and the song plays normally.
        if (QByteArray::fromStdString(content) != found->second) {
            FakeTrack broken;
            broken.fails = true;
            return broken;
        }
    }
    const std::string digest(digestOf(std::string_view(source.location)));
    if (advertsByDigest.count(digest) > 0) {
        return FakeTrack::ofLength(advertLength);
    }
    const auto song = songsByDigest.find(digest);
    if (song == songsByDigest.end()) {
        return std::nullopt;
    }
    FakeTrack track = FakeTrack::ofLength(song->second.length);
    if (source.location == silentLocation) {
        // Puts the 40 s of silence around the middle: in a song of 200 s it runs from 80 s to 120
        // s.
        const Microseconds middle = song->second.length / 2;
        track.silences = {{middle - silenceLength / 2, middle + silenceLength / 2}};
    }
    // Fails when streamed from its URL. The test on the kind leaves a stored file with this digest
    // playable.
    if (song->second.id == plan.missingSongId && source.kind == AudioSource::Kind::url) {
        track.fails = true;
    }
    // Wrong durations from the back end: some songs say they are shorter than they are,
    // some say nothing at first and then twice their length.
    if (song->second.id % 25 == 7) {
        // A song of 200 s claims 120 s from its beginning.
        track.durationReports = {{0us, song->second.length * 6 / 10}};
    } else if (song->second.id % 25 == 13) {
        // A song of 200 s reports no duration at first and 400 s once a second has passed, so it
        // ends long before the player expects it to.
        track.durationReports = {{0us, std::nullopt}, {1s, song->second.length * 2}};
    }
    return track;
}

// Lays the faults over the zone's normal answers. The adjuster sees each reply before it leaves
// and applies the suspension first, so a heartbeat answered with 402 is not taken for a good one.
void WeekSimulation::State::installApi() {
    FakeApiServer& api = *wired->api;
    api.adjustReplies([this](const FakeApiServer::Request& request, FakeApiServer::Reply& reply) {
        if (suspended) {
            reply = FakeApiServer::Reply{402, R"({"errors":["Suspended player"]})"};
        }
        // The heartbeat: a new session after a start (or a failed one), then its updates.
        if (request.path.startsWith("/sessions") &&
            (request.method == "POST" || request.method == "PUT")) {
            // Noted for refused requests too, since the lift is measured against when the program
            // asked, not against what it was told.
            lastHeartbeat = now();
            // Keeps just the first good answer after the network's return; later heartbeats leave
            // it alone.
            if (reply.status == 200 && networkBackAt && !heartbeatAfterNetwork) {
                heartbeatAfterNetwork = now();
            }
        }
        // Raises the delay to the plan's latency but never shortens one that a handler asked for.
        reply.delay = std::max(reply.delay, plan.apiLatency);
    });
    api.handlePrefix("PUT", "/sessions/", [this](const FakeApiServer::Request&) {
        // std::exchange reads and clears the flag in one step, so one session update carries the
        // request to sync and the following ones do not.
        const bool sync = std::exchange(askForSync, false);
        return FakeApiServer::Reply{200, WiredZone::sessionAnswer(sync)};
    });
    api.handle("POST", "/players/events", [this](const FakeApiServer::Request& request) {
        // Tested again here, before the body is read: the adjuster would still turn the answer
        // into a 402, but the events would already have been counted as delivered, and their later
        // retry as a second delivery.
        if (suspended) {
            return FakeApiServer::Reply{402, "{}"};
        }
        // With exceptions off, an unreadable body becomes a discarded value, which is not an
        // array; the request is then answered 200 and no event is counted.
        const Json body = Json::parse(request.body.toStdString(), nullptr, false);
        if (body.is_array()) {
            for (const auto& event : body) {
                // An event is known by the hash of its whole JSON text, which keeps one number per
                // event instead of the text. insert() reports false when that number was already
                // there, and this counts as a second delivery.
                if (deliveredEvents.insert(std::hash<std::string>{}(event.dump())).second) {
                    ++delivered;
                } else {
                    ++deliveredTwice;
                }
            }
        }
        return FakeApiServer::Reply{200, "{}"};
    });
}

// A moment already past is skipped without a word, so a plan must not start after its own faults.
// A moment equal to now is still scheduled.
void WeekSimulation::State::at(const DateTime& when, std::function<void()> action) {
    if (when < now()) {
        return;
    }
    faultTimers.push_back(clock.singleShot(when - now(), std::move(action)));
}

// Enters each planned fault in the report and arms the timers that cause it. Network loss and
// suspension add their own check when their window closes, because they compare counters from both
// ends of it; the other faults are judged in checkFaults.
void WeekSimulation::State::scheduleFaults() {
    auto mark = [this](DateTime from, std::optional<DateTime> to, std::string what) {
        report.faults.push_back({from, to, std::move(what)});
    };
    mark(plan.start, std::nullopt,
         "song " + std::to_string(plan.missingSongId) + " answers 404; wrong durations");
    if (plan.networkGone) {
        mark(plan.networkGone->from, plan.networkGone->to, "network gone");
        // The counter is read before the network goes, so the first refusal already falls into the
        // difference.
        at(plan.networkGone->from, [this] {
            countsAtStart[refused] = log->count(refused);
            setNetwork(false);
        });
        at(plan.networkGone->to, [this] {
            setNetwork(true);
            networkBackAt = now();
            // Requests refused inside the window. With none, the program never tried the network
            // while it was gone, and the outage tested nothing.
            const int refusals = log->count(refused) - countsAtStart[refused];
            report.faultChecks.push_back(
                {"network gone", refusals > 0,
                 std::to_string(refusals) + " requests refused while it was gone"});
        });
    }
    if (plan.suspension) {
        mark(plan.suspension->from, plan.suspension->to, "402 suspension");
        at(plan.suspension->from, [this] {
            countsAtStart[paymentRequired] = log->count(paymentRequired);
            suspended = true;
        });
        at(plan.suspension->to, [this] {
            suspended = false;
            liftedAt = now();
            // Must be taken at the lift: the next heartbeat overwrites lastHeartbeat, and
            // checkFaults needs the last one before it.
            heartbeatBeforeLift = lastHeartbeat;
            const int answers = log->count(paymentRequired) - countsAtStart[paymentRequired];
            // Both signs are needed: the server answered 402, and the program went to its error
            // page while the suspension lasted.
            const bool shown = std::any_of(routes.begin(), routes.end(), [this](const auto& r) {
                return r.second == "/error" && inSuspension(r.first);
            });
            report.faultChecks.push_back(
                {"402 suspension", answers > 0 && shown,
                 std::to_string(answers) + " answers 402" +
                     (shown ? ", error page shown" : ", no error page")});
        });
    }
    for (const auto& stall : plan.stalls) {
        mark(stall, std::nullopt, "audio stall");
        // No timer here ends the stall; getting away from it is left to the program's watchdog.
        at(stall, [this] {
            lastStall = now();
            player->setStalled(true);
            countsAtStart[watchdogSkip] = log->count(watchdogSkip);
        });
        // Eight seconds later the watchdog must have logged a skip. This matches the 8 s that
        // openStretch allows for the dead air of a stall.
        at(stall + 8s, [this] {
            const bool recovered = log->count(watchdogSkip) > countsAtStart[watchdogSkip];
            stallsRecovered += recovered ? 1 : 0;
            stallEvidence.push_back(shortTime(*lastStall) +
                                    (recovered ? " watchdog skipped" : " no watchdog skip"));
        });
    }
    if (plan.corruptSong) {
        mark(*plan.corruptSong, std::nullopt, "corrupt stored song");
        at(*plan.corruptSong, [this] { corruptStoredSong(); });
    }
    if (plan.mixChange) {
        mark(*plan.mixChange, std::nullopt, "mix change");
        at(*plan.mixChange, [this] { changeMix(); });
    }
    if (plan.restart) {
        // A restart inside the outage, its last moment excluded, is described differently in the
        // report. The action is the same either way.
        const bool offline = plan.networkGone && *plan.restart >= plan.networkGone->from &&
                             *plan.restart < plan.networkGone->to;
        mark(*plan.restart, std::nullopt,
             offline ? "program starts without network" : "program starts again");
        // Navigates to the splash route and does no more. reactToScreen finds "/" on its next look
        // and runs the start-up sequence, as it does when the program goes there by itself.
        at(*plan.restart, [this] {
            restartedAt = now();
            navigateTo(Routes::splash);
        });
    }
    if (plan.deviceGone) {
        mark(plan.deviceGone->from, plan.deviceGone->to, "sound device gone");
        at(plan.deviceGone->from, [this] {
            // Both counters are taken before the device goes: one for the warnings of its absence,
            // the other for its being opened again.
            countsAtStart[noDevice] = log->count(noDevice);
            countsAtStart[deviceAgain] = log->count(deviceAgain);
            player->setDeviceAvailable(false);
        });
        // The stretch of the absence is closed at this moment, so silence from here on opens a new
        // one with its own kind and a short allowance. Otherwise the recovery would hide in a
        // stretch marked as not avoidable.
        at(plan.deviceGone->to, [this] {
            player->setDeviceAvailable(true);
            deviceBackAt = now();
            // What follows is the player's own recovery, counted apart from the absence.
            if (open && !open->avoidable) {
                closeStretch(now());
            }
        });
    }
    if (plan.silentSong) {
        mark(*plan.silentSong, std::nullopt, "song with 40 s of digital silence");
        // Sets a flag only; the sampler looks for a fitting queued song each second from now on.
        at(*plan.silentSong, [this] { silentSongPending = true; });
    }
}

// Works on name resolution, not on the servers: with the network down each known host, the local
// one included, leads to the port where connections are refused. Registering a new map replaces
// the old one, and going up again rebuilds it from the file host.
void WeekSimulation::State::setNetwork(bool up) {
    auto map = std::make_shared<HostMap>(wired->files->hostMap());
    if (!up) {
        map = std::make_shared<HostMap>();
        for (const char* host : {FakeFileHost::musicHost, FakeFileHost::adsHost,
                                 FakeFileHost::advertHost, "127.0.0.1"}) {
            map->add(host, HostMap::Target{"127.0.0.1", deadPort});
        }
    }
    auto& locator = ServiceLocator::instance();
    locator.setAllowReassignment(true);
    locator.registerSingleton<HostMap>(map);
    locator.setAllowReassignment(false);
}

namespace {

// Reverses the bytes of a file; returns what it held.
QByteArray spoil(const std::filesystem::path& path) {
    // Reversing keeps the file's size, so only a look at the content reveals the damage. The
    // reader is closed before the file is truncated, and the temporary writer closes at the end of
    // its statement, so the damage is on disk when the function returns.
    std::ifstream in(path, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // Copied before the reversal; resolveTrack compares against it to see whether the file is
    // still spoilt.
    const QByteArray original = QByteArray::fromStdString(body);
    std::reverse(body.begin(), body.end());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
    return original;
}

}  // namespace

void WeekSimulation::State::corruptStoredSong() {
    // The next song queued breaks as it plays.
    corruptNextQueued = true;
    // And a stored song of the evening segment fails its check when it is next chosen.
    for (const std::int64_t id : wired->zone.songIdsOfSegment(1003)) {
        // Stored songs are looked up by digest plus ".mp3" under a path that contains "songs". The
        // path becomes the key in `corrupted`, so it has to be spelled like the location the
        // player is given.
        const std::string url = wired->zone.song(id).at("path").get<std::string>();
        const std::string name = digestOf(url) + ".mp3";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_regular_file() && entry.path().filename() == name &&
                entry.path().string().find("songs") != std::string::npos) {
                corrupted[entry.path().string()] = spoil(entry.path());
                report.faults.push_back({now(), std::nullopt,
                                         "song " + std::to_string(id) + " corrupted on disk"});
                // One damaged file is enough; the loops end with the first song of the segment
                // that is found on disk.
                return;
            }
        }
    }
    // Keeps the report honest when nothing had been downloaded yet: the plan shows the fault, and
    // this line says that half of it did not happen.
    report.faults.push_back({now(), std::nullopt, "no stored song of 1003 to corrupt"});
}

// Returns a pointer into the player's playlist, good until the playlist changes; the callers use
// it at once. Null when nothing is current or no queued item fits.
const AudioSource* WeekSimulation::State::queuedSong(
    const std::function<bool(const AudioSource&)>& fits) const {
    const auto index = player->currentIndex();
    if (!index) {
        return nullptr;
    }
    const auto& items = player->items();
    // Starts behind the current item, so a fault never hits what is already playing. Songs damaged
    // earlier are passed over, which keeps two faults from falling on one file.
    for (auto i = static_cast<std::size_t>(*index) + 1; i < items.size(); ++i) {
        const AudioSource& source = items[i];
        if (isSong(source.tag) && corrupted.count(source.location) == 0 && fits(source)) {
            return &source;
        }
    }
    return nullptr;
}

// Needs a song that plays from a file, since a streamed one has nothing on disk to damage. When
// none is queued the flag stays set, and the next sample tries again.
void WeekSimulation::State::corruptQueuedSong() {
    const AudioSource* source = queuedSong(
        [](const AudioSource& queued) { return queued.kind == AudioSource::Kind::file; });
    if (!source) {
        return;
    }
    // spoil() returns the good content, which is stored under the location that resolveTrack will
    // be asked about.
    corrupted[source->location] = spoil(source->location);
    corruptNextQueued = false;
    report.faults.push_back(
        {now(), std::nullopt, "queued song " + source->tag.id + " corrupted on disk"});
}

void WeekSimulation::State::silenceQueuedSong() {
    const AudioSource* source = queuedSong([this](const AudioSource& queued) {
        const auto song = songsByDigest.find(digestOf(queued.location));
        // Longer than 80 s leaves more than 20 s of sound on either side: a song of 81 s is silent
        // from 20.5 s to 60.5 s.
        return song != songsByDigest.end() && song->second.length > silenceLength * 2;
    });
    if (!source) {
        return;
    }
    silentLocation = source->location;
    // Cleared only after a song was found, so the search goes on each second until then.
    silentSongPending = false;
    report.faults.push_back(
        {now(), std::nullopt, "queued song " + source->tag.id + " silent in its middle"});
}

// Notes two moments, each once: when the silent part was first played, and when the player was no
// longer on that song. The sampler calls it each second, so both are exact to a second. `heard` is
// the sampler's verdict and is false during digital silence.
void WeekSimulation::State::watchSilentSong(const DateTime& t, bool heard) {
    if (silentLocation.empty() || silenceLeftAt) {
        return;
    }
    const auto index = player->currentIndex();
    const bool onIt =
        index && player->items().at(static_cast<std::size_t>(*index)).location == silentLocation;
    // The level test tells the planned silence from other reasons for hearing nothing, such as a
    // stall on the same song.
    if (onIt && !heard && !silenceHeardFrom && player->lastLevel() &&
        *player->lastLevel() < -60.0) {
        silenceHeardFrom = t;
    }
    // Having no current item also counts as having left the song.
    if (silenceHeardFrom && !onIt) {
        silenceLeftAt = t;
        silenceEvidence.push_back("silence began " + shortTime(*silenceHeardFrom) +
                                  ", the song was left " +
                                  seconds(*silenceLeftAt - *silenceHeardFrom) + " into it");
    }
}

void WeekSimulation::State::changeMix() {
    // The zone's current mix is replaced by a new one with the same radios.
    for (auto& mix : wired->zone.mixes["data"]) {
        if (mix["id"] == 10) {
            // A different id makes it another mix to the program, while the radios inside stay the
            // same.
            mix["id"] = 11;
            mix["title"] = "Tienda centro 2";
        }
    }
    // Puts the changed zone behind the fake API. The program learns of it from the next session
    // update, whose answer carries the sync flag set below.
    wired->zone.install(*wired->api);
    askForSync = true;
    mixChangedAt = now();
}

// Brings the program to rest at the present virtual time: pending events are handled and each
// counted reply has ended. It never moves the clock. Throws when replies are still under way after
// a minute of real time.
void WeekSimulation::State::settle() {
    QCoreApplication::processEvents();
    event_loop::drain();
    if (network->inFlight() == 0) {
        return;
    }
    // Every answer comes from the fake servers on this machine and none is held back, so
    // virtual time waits for all of them: a loaded machine makes the run slower, never
    // different. A reply that does not end is a fault of the run, not a time-out to play.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QTimer wakeUp;
    // Fires every 10 ms of real time, so the blocking wait below returns regularly and the limit
    // is checked even if no network event ever comes.
    wakeUp.start(10);
    QDeadlineTimer limit(std::chrono::minutes(1));
    while (network->inFlight() > 0) {
        if (limit.hasExpired()) {
            throw std::runtime_error("A reply to the program did not end in a minute of real time");
        }
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        event_loop::drain();
    }
}

// Steps the clock by a second at most, so the program's timers and its screens are seen close to
// when they act. The last step is cut to what remains, such as 0.4 s.
void WeekSimulation::State::advanceTo(const DateTime& target) {
    while (now() < target) {
        // Answers due by now land before the screen is read, however slow the machine.
        settle();
        reactToScreen();
        // Acting on the screen may start requests of its own; they must land before time moves on.
        settle();
        clock.advance(std::min(Microseconds(1s), target - now()));
    }
}

// Runs a coroutine to its end while moving virtual time itself, since start-up and stopping wait
// on timers. An exception is carried out of the coroutine and thrown again here. The flags are
// shared pointers, so a task still unfinished when the limit throws does not write into a dead
// stack frame.
void WeekSimulation::State::runTask(QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    auto failure = std::make_shared<std::exception_ptr>();
    // Takes its data as parameters, not captures: parameters are copied into the coroutine's frame
    // and stay valid while it is suspended.
    auto runner = [](QCoro::Task<> t, std::shared_ptr<bool> d,
                     std::shared_ptr<std::exception_ptr> f) -> QCoro::Task<> {
        try {
            co_await t;
        } catch (...) {
            *f = std::current_exception();
        }
        *d = true;
    };
    auto running = runner(std::move(task), done, failure);
    QElapsedTimer elapsed;
    elapsed.start();
    while (!*done) {
        // Measures real time, 300000 ms or five minutes. Virtual time may run much further, so a
        // task that waits for hours of the clock is not cut off by it.
        if (elapsed.elapsed() > 300'000) {
            throw std::runtime_error("The start-up sequence did not end in five minutes");
        }
        settle();
        // Tested again because settling may have finished the task; the clock then stays where the
        // task ended.
        if (!*done) {
            clock.advance(200ms);
        }
    }
    event_loop::drain();
    if (*failure) {
        std::rethrow_exception(*failure);
    }
}

// Gives the last screen recorded at or before `t`. With "/" at 08:00:00 and "/player" at 08:00:04,
// 08:00:03 gives "/". A moment before the first entry gives "?".
std::string WeekSimulation::State::routeAt(const DateTime& t) const {
    std::string found = "?";
    for (const auto& [when, path] : routes) {
        if (when > t) {
            break;
        }
        found = path;
    }
    return found;
}

// Stands in for the user interface: it reads the router and does what the shown page would do. The
// player screen needs nothing, the error page is built for real, and "/" runs the start-up
// sequence.
void WeekSimulation::State::reactToScreen() {
    const RouterState* current = wired->router->current();
    const std::string path = current && current->fullPath ? *current->fullPath : "?";
    const std::shared_ptr<QObject> page =
        current ? wired->router->stack().front().page : std::shared_ptr<QObject>();
    // Comparing the page object as well notices a second navigation to the same path, for example
    // one error following another. The page is held weakly, so watching it does not keep it alive.
    if (path != route || page != shownPage.lock()) {
        route = path;
        shownPage = page;
        routes.emplace_back(now(), path);
        std::string line = shortTime(now()) + " " + path;
        // The former error page goes first, whatever comes next, so its retries and questions to
        // the server do not run on behind another screen.
        errorPage.reset();
        if (path == "/error") {
            // The first error page inside the window marks the moment the program learned of the
            // suspension. Before it, sound is counted apart, as the player could not know.
            if (inSuspension(now()) && !suspensionNoticed) {
                suspensionNoticed = now();
            }
            // The page the router would build, with the program's own actions: it retries
            // after its delay and, for a suspension, asks the server meanwhile.
            const ErrorModel model = MelvoraRouter::errorModelFor(*current);
            line += " \"" + model.title() + "\"";
            errorPage = std::make_unique<ErrorPage>(model);
        }
        // Screens other than the player are what a person wants to see in the report; going back
        // to normal is not listed.
        if (path != "/player") {
            report.screens.push_back(line);
        }
    }
    // Outside the test for a change, so the start-up runs each time the screen is read at "/".
    // runTask moves the clock meanwhile, so this call can take a good deal of virtual time.
    if (path == "/") {
        ++report.restarts;
        runTask(ServiceLocator::instance().get<SplashPageCubit>()->startApp());
        return;
    }
}

// Copies new entries of the player's record into `plays` and updates the latest ones. The player
// numbers its plays from the start of the run but holds only those not yet forgotten, hence the
// subtraction of `forgotten` for each access.
void WeekSimulation::State::collectPlays() {
    const auto& played = player->played();
    const std::size_t forgotten = player->forgottenPlays();
    // How far the items still held got; those forgotten had ended.
    for (std::size_t i = std::max(forgotten, playsSeen >= 3 ? playsSeen - 3 : 0); i < playsSeen;
         ++i) {
        plays[i].reached = played[i - forgotten].reached;
    }
    for (; playsSeen < forgotten + played.size(); ++playsSeen) {
        const auto& p = played[playsSeen - forgotten];
        Play play;
        play.startedAt = p.startedAt;
        play.playedIndex = playsSeen;
        play.failed = p.failed;
        play.reached = p.reached;
        // Read every second, well before the handler drops the item from the playlist.
        const AudioSource* item = player->itemAt(p.entry);
        // An entry whose location differs from the play's is not trusted to describe it; the play
        // then keeps the kind `other` and is judged neither as a song nor as an advert.
        if (item && item->location == p.location) {
            const MediaItem& tag = item->tag;
            if (isAdvert(tag)) {
                play.kind = Play::Kind::advert;
                play.announcementId = announcementId(tag);
                play.advertId = std::stoll(tag.id);
                play.interrupts = shouldInterrupt(tag);
            } else if (isSilence(tag)) {
                play.kind = Play::Kind::silence;
            } else if (isSong(tag)) {
                play.kind = Play::Kind::song;
                play.segmentId = segmentId(tag);
                const auto song = songsByDigest.find(digestOf(p.location));
                // An unknown digest gives song 0 and no length, so the cut check leaves the play
                // out.
                play.songId = song != songsByDigest.end() ? song->second.id : 0;
                play.length = song != songsByDigest.end() ? song->second.length : 0us;
            }
        }
        plays.push_back(std::move(play));
    }
}

// Names the likely cause while the player still shows it, at the first silent second. The tests go
// from the most certain sign to mere nearness in time, and the first match wins. `kind` groups
// stretches in the report, `allowed` is the time the cause may take, and `cause` is free text for
// a person.
void WeekSimulation::State::openStretch(const DateTime& from) {
    DeadAirStretch stretch;
    stretch.from = from;
    std::string cause;
    const RouterState* current = wired->router->current();
    // What the player holds now: a song the back end misreports, a broken file.
    std::int64_t currentSong = 0;
    bool completed = player->processingState() == ProcessingState::completed;
    if (const auto index = player->currentIndex()) {
        const auto& item = player->items().at(static_cast<std::size_t>(*index));
        if (isSong(item.tag)) {
            const auto song = songsByDigest.find(digestOf(item.location));
            currentSong = song != songsByDigest.end() ? song->second.id : 0;
        }
    }
    // The latest play failed, so what the player holds is a file it could not play.
    const bool broken = !player->played().empty() && player->played().back().failed;
    const bool silentOutput = player->lastLevel() && *player->lastLevel() < -60.0;
    // The planned absence explains its whole length: ten minutes allow 602 s, with 2 s for the
    // edges. It is marked as not avoidable, since no player can sound without a device.
    if (!player->deviceAvailable() && player->soundOutput() == SoundOutput::none) {
        stretch.kind = "sound device gone (the fault itself)";
        cause = "no sound device since " + shortTime(plan.deviceGone->from) +
                ", playing on the null output";
        stretch.allowed = std::chrono::duration_cast<std::chrono::seconds>(
                              plan.deviceGone->to - plan.deviceGone->from) +
                          2s;
        stretch.avoidable = false;
    } else if (deviceBackAt && from - *deviceBackAt <= faultReach &&
               player->soundOutput() == SoundOutput::none) {
        // The device is there again but the player still runs without one. It tries at a fixed
        // period, which sets the allowance.
        stretch.kind = "sound device back, output reopened";
        cause = "sound device back at " + shortTime(*deviceBackAt) + ", output not reopened yet";
        // The player's next try, and the sampling second.
        stretch.allowed = std::chrono::duration_cast<std::chrono::seconds>(
                              FakeAudioPlayer::outputRetryPeriod) +
                          2s;
    } else if (silentOutput && player->soundOutput() == SoundOutput::device && currentSong != 0) {
        // The output works and carries a song, yet the level is below -60, so the song itself is
        // silent. This comes before the stall test, so a silent song shortly after a stall is not
        // blamed on the stall.
        stretch.kind = "digital silence in a song, output sentinel";
        cause = "song " + std::to_string(currentSong) + " silent, left by the output sentinel";
        stretch.allowed = silentSkipBound;
    } else if (lastStall && from - *lastStall <= faultReach) {
        // Applies to silence that begins within 10 s of a stall; later silence has to find another
        // cause.
        stretch.kind = "audio stall, watchdog";
        cause = "audio back end stalled at " + shortTime(*lastStall) + ", watchdog recovery";
        stretch.allowed = 8s;  // the watchdog's 3 to 6 s, and the sampling second
    } else if (broken && completed) {
        // Needs both signs: a failed file with something queued behind it would not leave the
        // player completed.
        stretch.kind = "broken file with nothing after it";
        cause = "broken file failed to play with nothing queued after it, skipped";
        stretch.allowed = 8s;
    } else if (completed && wrongDurationOf(currentSong) == WrongDuration::double2x) {
        // The song ended at its real length while the player still expected as much again, so
        // nothing had been queued behind it.
        stretch.kind = "song reported at twice its length";
        cause = "back end reported twice the length of song " + std::to_string(currentSong) +
                ": it ended with nothing queued, watchdog recovery";
        stretch.allowed = 8s;
    } else if (liftedAt && from - *liftedAt <= 400s) {
        // The 400 s are how long after the lift silence may begin and still be put down to it, not
        // how long it may last; that is `allowed`, one checking period and 5 s.
        stretch.kind = "suspension lifted, back to music";
        cause = "suspension lifted at " + shortTime(*liftedAt) + ", error page";
        // The page asks the server every 30 s while suspended, then the start-up runs.
        stretch.allowed = std::chrono::duration_cast<std::chrono::seconds>(
                              ErrorPage::suspensionCheckPeriod) +
                          5s;
    } else if (mixChangedAt && from - *mixChangedAt <= 400s) {
        stretch.kind = "mix change, start-up sequence";
        cause = "mix change at " + shortTime(*mixChangedAt) + ", start-up sequence";
        stretch.allowed = 10s;
    } else if (restartedAt && from - *restartedAt <= 60s) {
        // A restart lets silence begin up to 60 s later. The suspension and the mix change are
        // tested before it, because they run a start-up sequence too.
        stretch.kind = "program start";
        cause = "program started at " + shortTime(*restartedAt) + ", start-up sequence";
        stretch.allowed = 10s;
    } else {
        // Nothing sets an allowance in this branch.
        stretch.kind = "unexplained";
        cause = "unexplained";
    }
    cause += "; screen " + route;
    if (route == "/error" && current) {
        // The pointer form of any_cast gives null for another type instead of throwing, so a route
        // with different extra data just goes without a title.
        if (const auto* model = std::any_cast<ErrorModel>(&current->extra)) {
            cause += " \"" + model->title() + "\"";
        }
    }
    // From here on the text describes the player at the moment the silence was noticed, which
    // helps most when the guess above is wrong.
    const auto state = player->processingState();
    cause += std::string("; player ") + (player->playing() ? "playing" : "not playing") + ", " +
             (state == ProcessingState::ready       ? "ready"
              : state == ProcessingState::completed ? "completed (nothing after the item)"
              : state == ProcessingState::idle      ? "idle"
                                                    : "loading");
    if (const auto index = player->currentIndex()) {
        const auto& item = player->items().at(static_cast<std::size_t>(*index));
        cause += ", item " + type(item.tag) + " at " + seconds(player->position());
        if (player->duration()) {
            cause += " of " + seconds(*player->duration());
        }
    }
    if (!log->lastTrouble.empty()) {
        // The latest warning of the whole run, which may be much older than this silence.
        cause += "; last warning: " + log->lastTrouble;
    }
    stretch.cause = std::move(cause);
    open = std::move(stretch);
}

// Does nothing when no stretch is open, so the sampler can call it at each heard second. The
// length is cut to whole seconds, and the stretch moves into the report.
void WeekSimulation::State::closeStretch(const DateTime& until) {
    if (!open) {
        return;
    }
    open->length = std::chrono::duration_cast<std::chrono::seconds>(until - open->from);
    report.deadAir.push_back(std::move(*open));
    open.reset();
}

// Runs once per virtual second and puts that second into exactly one of three groups: heard,
// excused by the suspension, or dead. Plays are collected first, before the program can drop their
// items from the playlist.
void WeekSimulation::State::sample() {
    const DateTime t = now();
    collectPlays();
    const auto index = player->currentIndex();
    const std::size_t playedCount = player->forgottenPlays() + player->played().size();
    const bool silentOutput = player->lastLevel() && *player->lastLevel() < -60.0;
    // Heard: moving, into a sound device, and not digital silence.
    const bool moving = player->playing() && player->processingState() == ProcessingState::ready &&
                        index && player->soundOutput() == SoundOutput::device && !silentOutput &&
                        (player->position() != positionAtSample ||
                         playedCount != playedCountAtSample);
    // Updated after the comparison above and in each sample, silent ones included; otherwise a
    // stalled position would look like movement later on.
    positionAtSample = player->position();
    playedCountAtSample = playedCount;

    const auto minute =
        static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::minutes>(t - plan.start)
                                     .count());
    if (report.minutes.size() <= minute) {
        // Cells are created as time reaches them. Minutes without a sample stay at zero and are
        // drawn as not simulated.
        report.minutes.resize(minute + 1);
    }
    TimelineMinute& cell = report.minutes[minute];
    // Retried each second, because the queue may hold no suitable song when the fault falls due.
    if (corruptNextQueued) {
        corruptQueuedSong();
    }
    if (silentSongPending) {
        silenceQueuedSong();
    }
    watchSilentSong(t, moving);
    if (moving) {
        // Sound was back during the second just sampled, so the stretch ends one second earlier;
        // openStretch is given the same offset. Dead samples at seconds 10, 11 and 12 and sound at
        // 13 give a stretch from 9 to 12, which is 3 s.
        closeStretch(t - 1s);
        if (deviceBackAt && !deviceHeardAgain) {
            deviceHeardAgain = t;
        }
        if (liftedAt && !musicAfterLift) {
            musicAfterLift = t;
        }
        ++report.heard;
        // Separates sound the player could not have avoided, before its first error page in the
        // suspension, from sound it should have stopped.
        if (inSuspension(t) && !suspensionNoticed) {
            // The player cannot know before the server's first 402 answer.
            ++report.heardBeforeSuspensionKnown;
        } else if (inSuspension(t)) {
            ++report.heardWhileSuspended;
            const MediaItem& heard = player->items().at(static_cast<std::size_t>(*index)).tag;
            // Adds a line when the title changes, so a song heard on for a minute takes one entry
            // and not sixty.
            if (report.suspendedPlay.empty() || report.suspendedPlay.back().second != heard.title) {
                report.suspendedPlay.emplace_back(t, heard.title);
            }
        }
        const MediaItem& tag = player->items().at(static_cast<std::size_t>(*index)).tag;
        if (isAdvert(tag)) {
            ++cell.advert;
        } else if (isSilence(tag)) {
            ++cell.silence;
            ++report.silence;
        } else {
            // Whatever is neither advert nor silence item counts as song here.
            ++cell.song;
            if (const auto* segment = tag.extra<std::int64_t>("segmentId")) {
                // The last segment heard in the minute gives the cell its shade.
                cell.segmentId = *segment;
            }
        }
    } else if (inSuspension(t)) {
        // Silence is what a suspension asks for, so a dead stretch still open ends here and the
        // seconds are counted apart.
        closeStretch(t - 1s);
        ++cell.excused;
        ++report.suspended;
    } else {
        ++cell.dead;
        if (!open) {
            // Opened at the first dead sample only; later ones leave the stretch and its cause as
            // they are.
            openStretch(t - 1s);
        }
    }
}

// Works out from the rules which adverts were due, then compares three lists: the due minutes, the
// scheduler's publications and the plays. The rules are read by SimpleRule and not by the
// program's own code, so an error there cannot hide itself here.
void WeekSimulation::State::judgeAdverts() {
    struct Due {
        DateTime minute;
        std::int64_t announcementId;
        bool interrupts;
        bool priority;
    };
    std::vector<Due> dues;
    // Judging starts with the first item played; before that the program was still starting.
    const DateTime from = plays.empty() ? plan.start : plays.front().startedAt;
    // Adverts due near the end may play after it: not judged.
    const DateTime until = plan.end - 15min;
    // Holds local minutes already judged. When daylight saving ends an hour comes twice by the
    // wall clock, and its second pass is skipped.
    std::set<std::tuple<int, int, int, int, int>> seen;
    const auto& announcements = wired->zone.announcements.at("data");
    std::vector<SimpleRule> rules;
    for (const auto& a : announcements) {
        // Kept in step with the announcements: rules[i] belongs to announcements[i], including
        // those not understood.
        rules.push_back(SimpleRule::parse(a.at("rrule").get<std::string>()));
        if (!rules.back().understood) {
            report.advertNotes.push_back("rule not checked: " + a.at("rrule").get<std::string>());
        }
    }
    const auto f0 = from.fields();
    // Begins with the next full minute after the first play: a play at 08:00:12 makes 08:01 the
    // first minute judged. The steps are 60 s of elapsed time, so an hour skipped by a clock
    // change never turns up.
    for (DateTime m = DateTime::local(f0.year, f0.month, f0.day, f0.hour, f0.minute) + 1min;
         m < until; m = m + 60s) {
        const auto f = m.fields();
        if (!seen.insert({f.year, f.month, f.day, f.hour, f.minute}).second) {
            continue;
        }
        std::vector<Due> minuteDues;
        for (std::size_t i = 0; i < rules.size(); ++i) {
            const auto& a = announcements[i];
            const SimpleRule& rule = rules[i];
            if (!rule.understood || !rule.due(f.hour, f.minute)) {
                continue;
            }
            bool excluded = false;
            for (const auto& ex : a.at("exdate")) {
                const auto d = DateTime::tryParse(ex.get<std::string>());
                // An exception date removes the announcement for its whole local day, whatever
                // time it names. Values in UTC and unreadable ones are passed over.
                if (d && !d->isUtc() && d->year() == f.year && d->month() == f.month &&
                    d->day() == f.day) {
                    excluded = true;
                }
            }
            if (excluded) {
                continue;
            }
            // Counted for the report but not judged, so an advert at this minute can be neither
            // missed nor late.
            if (f.hour == 0 && f.minute == 0) {
                ++report.midnightOccurrences;
                continue;
            }
            // Compared in lower case: each type but "other" interrupts the current item.
            std::string typeText = a.at("type").get<std::string>();
            std::transform(typeText.begin(), typeText.end(), typeText.begin(), ::tolower);
            minuteDues.push_back(
                {m, a.at("id").get<std::int64_t>(), typeText != "other", a.at("priority").get<bool>()});
        }
        // false sorts before true, so the negated flags put interrupting adverts first and, within
        // each half, those with priority. The stable sort leaves equal ones in the zone's order.
        std::stable_sort(minuteDues.begin(), minuteDues.end(), [](const Due& x, const Due& y) {
            return std::make_pair(!x.interrupts, !x.priority) <
                   std::make_pair(!y.interrupts, !y.priority);
        });
        dues.insert(dues.end(), minuteDues.begin(), minuteDues.end());
    }

    // Each advert played answers the publications of that advert not yet played.
    std::vector<std::optional<std::size_t>> playOf(publications.size());
    // Walks the plays in order and gives each advert to its earlier publications that are still
    // open. Published at 10:00 and 10:15 and played once at 10:16, both are answered; another play
    // at 10:20 finds none open and is unasked.
    for (std::size_t i = 0; i < plays.size(); ++i) {
        const Play& p = plays[i];
        // A failed play was not heard and answers nothing; plays from the time after the plan's
        // end are left out.
        if (p.kind != Play::Kind::advert || p.failed || p.startedAt >= plan.end) {
            continue;
        }
        ++report.advertsPlayed;
        // It also answers the publications of the same advert that came while it was
        // pending: the handler does not queue an advert twice.
        bool answered = false;
        for (std::size_t j = 0; j < publications.size(); ++j) {
            const Publication& pub = publications[j];
            if (!playOf[j] && pub.advertId == p.advertId &&
                pub.announcementId == p.announcementId && pub.at <= p.startedAt) {
                playOf[j] = i;
                answered = true;
            }
        }
        // Near the end a play may belong to a minute that is not judged, so it is not held against
        // the player.
        if (!answered && p.startedAt < until) {
            ++report.advertsUnasked;
            report.advertNotes.push_back("advert " + std::to_string(p.advertId) +
                                         " played at " + shortTime(p.startedAt) +
                                         " answers no publication");
        }
    }
    // The player may play adverts when its own screen shows and no suspension is in force;
    // otherwise a missing advert is excused.
    auto allowedAt = [this](const DateTime& t) {
        return routeAt(t) == "/player" && !inSuspension(t);
    };
    std::vector<bool> publicationDue(publications.size(), false);
    for (const Due& due : dues) {
        AdvertOutcome outcome;
        outcome.due = due.minute;
        outcome.announcementId = due.announcementId;
        outcome.interrupts = due.interrupts;
        std::vector<std::size_t> published;
        for (std::size_t j = 0; j < publications.size(); ++j) {
            // Publications are matched by the minute they were meant for, not by when they came.
            // Those matched are marked, so that the rest can be reported at the end.
            if (publications[j].announcementId == due.announcementId &&
                sameMinute(publications[j].minute, due.minute)) {
                published.push_back(j);
                publicationDue[j] = true;
            }
        }
        // Adds one per due minute, however many publications it had.
        report.advertsPublished += published.empty() ? 0 : 1;
        std::vector<std::size_t> played;
        for (const std::size_t j : published) {
            if (playOf[j]) {
                played.push_back(j);
            }
        }
        // More than one answered publication for a single due minute is taken as a double play.
        if (played.size() > 1) {
            ++report.advertsPlayedTwice;
            report.advertNotes.push_back("due " + shortTime(due.minute) + " of announcement " +
                                         std::to_string(due.announcementId) + " played " +
                                         std::to_string(played.size()) + " times");
        }
        // Without a publication there is no moment to look at, so half a second after the due
        // minute is used to read the screen.
        const DateTime published0 = published.empty() ? due.minute + 500ms
                                                      : publications[published.front()].at;
        // Whether this is a fault depends on the screen at that moment: missed when the player was
        // allowed to play, excused otherwise.
        if (played.empty()) {
            const bool allowed = allowedAt(published0);
            outcome.kind = allowed ? AdvertOutcome::Kind::missed : AdvertOutcome::Kind::excused;
            outcome.note = std::string(published.empty() ? "not published" : "published, not played") +
                           "; screen " + routeAt(published0) +
                           (inSuspension(published0) ? " (suspended)" : "");
            report.adverts.push_back(std::move(outcome));
            continue;
        }
        // The earliest answered publication decides about punctuality.
        const Publication& pub = publications[played.front()];
        const Play& p = plays[*playOf[played.front()]];
        outcome.playedAt = p.startedAt;
        bool onTime = false;
        if (due.interrupts) {
            // Measured from the minute itself, not from the publication, so a late publication
            // makes the advert late as well.
            onTime = p.startedAt - due.minute <= 1s;
        } else {
            // After the item that was playing when it was published: no song began in
            // between.
            onTime = std::none_of(plays.begin(), plays.end(), [&](const Play& q) {
                // A waiting advert is on time if no song started between its publication and its
                // own start. Other adverts may go first, and failed songs do not count because
                // nobody heard them.
                return q.kind == Play::Kind::song && !q.failed && q.startedAt > pub.at &&
                       q.startedAt < p.startedAt;
            });
        }
        outcome.kind = onTime ? AdvertOutcome::Kind::onTime : AdvertOutcome::Kind::late;
        if (!onTime) {
            int songsBefore = 0;
            for (const Play& q : plays) {
                // The comparison adds 0 or 1: the same test as above, now counting how many songs
                // went first.
                songsBefore += q.kind == Play::Kind::song && !q.failed && q.startedAt > pub.at &&
                               q.startedAt < p.startedAt;
            }
            outcome.note = "started " + seconds(p.startedAt - due.minute) +
                           " after its minute, after " + std::to_string(songsBefore) +
                           " more songs; screen at its minute " + routeAt(pub.at) +
                           (inSuspension(pub.at) ? " (suspended)" : "");
        }
        report.adverts.push_back(std::move(outcome));
    }
    for (std::size_t j = 0; j < publications.size(); ++j) {
        const Publication& pub = publications[j];
        // A publication left unmatched was meant for a minute for which no due advert was
        // computed. That includes announcements whose rule was not understood, so the notes about
        // unchecked rules should be read first.
        if (!publicationDue[j] && pub.minute >= from && pub.minute < until) {
            report.advertNotes.push_back("published for " + shortTime(pub.minute) +
                                         ", a minute no rule gives (announcement " +
                                         std::to_string(pub.announcementId) + ")");
        }
    }
}

// Judges two separate things: the songs as played, for cuts and gaps, and the chooser's own picks
// from the log, for its rule on repetition. A pick and its play can lie far apart, so the rule
// cannot be checked on the plays.
void WeekSimulation::State::judgeSongs() {
    std::vector<const Play*> songs;
    for (const Play& p : plays) {
        if (p.failed) {
            ++report.itemsFailed;
            continue;
        }
        if (p.kind != Play::Kind::song) {
            continue;
        }
        // Pointers into `plays` are fine here, because nothing is added to it during the judging.
        songs.push_back(&p);
    }
    report.songsPlayed = static_cast<int>(songs.size());
    std::map<std::int64_t, const Play*> last;
    for (std::size_t i = 0; i < songs.size(); ++i) {
        const Play& p = *songs[i];
        // A song of 200 s left at 194 s counts as cut, one left at 195 s does not. The last song
        // is exempt, as the run may have ended in it, and so are songs of unknown length.
        if (i + 1 < songs.size() && p.length > 0us && p.reached + 5s < p.length) {
            ++report.songsCut;
        }
        if (auto previous = last.find(p.songId); previous != last.end()) {
            // From start to start. `last` keeps the most recent play of each song, so neighbouring
            // plays are compared.
            const auto gap =
                std::chrono::duration_cast<std::chrono::seconds>(p.startedAt - previous->second->startedAt);
            if (!report.shortestRepeat || gap < *report.shortestRepeat) {
                report.shortestRepeat = gap;
                report.shortestRepeatNote = "song " + std::to_string(p.songId) + " at " +
                                            shortTime(previous->second->startedAt) + " and " +
                                            shortTime(p.startedAt);
            }
        }
        last[p.songId] = &p;
    }
    // The chooser's rules, on its own picks (a song may play long after it was picked, and
    // a pick whose file cannot be had never plays): not among the last size*49/100 picks of
    // its segment, nor among the last size*49/100 picks of all when it came from another
    // segment then.
    const auto& picks = log->picks;
    for (std::size_t i = 0; i < picks.size(); ++i) {
        const auto [songId, segment] = picks[i];
        // Integer division: a segment of 50 songs gives 24. A segment the zone does not list has
        // size 0 and so no distance to keep.
        const std::size_t distance = segmentSizes[segment] * 49 / 100;
        std::size_t sameSegment = 0;
        // Walks back from the pick and applies both windows at once: the last `distance` picks of
        // any segment, and the last `distance` picks of the same segment, which may reach much
        // further back.
        for (std::size_t back = 1; back <= i; ++back) {
            const auto [otherSong, otherSegment] = picks[i - back];
            const bool inAny = back <= distance;
            const bool inSame = otherSegment == segment && sameSegment < distance;
            // Counted after `inSame` was decided, so the limit refers to the picks of this segment
            // that lie between the two.
            sameSegment += otherSegment == segment;
            if (otherSong == songId && (inSame || (inAny && otherSegment != segment))) {
                ++report.repeatRuleBreaks;
                // The counter goes on, but ten examples are enough for the report.
                if (report.repeatNotes.size() < 10) {
                    report.repeatNotes.push_back(
                        "pick " + std::to_string(i) + ": song " + std::to_string(songId) +
                        " (segment " + std::to_string(segment) + ") again after " +
                        std::to_string(back - 1) + " picks");
                }
                break;
            }
            // Both windows are used up, so older picks cannot break the rule; this keeps the
            // search short in a long run.
            if (!inAny && sameSegment >= distance) {
                break;
            }
        }
    }
}

void WeekSimulation::State::countEvents() {
    // A delivery still on the wire is on the server and in the store at once: let it land.
    settle();
    // Pushed comes from log lines, delivered from what the fake API received and stored from the
    // program's own store: three independent sources that have to add up.
    report.eventsPushed = log->pushed;
    report.eventsDelivered = delivered;
    report.eventsDeliveredTwice = deliveredTwice;
    auto stored = std::make_shared<std::size_t>(0);
    // Takes its data as parameters, so the bucket stays alive in the coroutine's frame while the
    // read is suspended.
    auto count = [](std::shared_ptr<SecureStorage> bucket,
                    std::shared_ptr<std::size_t> out) -> QCoro::Task<> {
        *out = (co_await bucket->getAllEntries()).size();
    };
    runTask(count(ServiceLocator::instance().get<SecureStorage>("events"), stored));
    report.eventsStored = static_cast<int>(*stored);
}

// Asks of each planned fault whether it really acted, so that a good report cannot come from a
// fault that never happened. It adds to the checks already made when the network and suspension
// windows closed, and it needs the plays and counters complete.
void WeekSimulation::State::checkFaults() {
    auto check = [this](std::string fault, bool happened, std::string evidence) {
        report.faultChecks.push_back({std::move(fault), happened, std::move(evidence)});
    };
    const auto gets = wired->files->requestCount("GET", missingPath);
    const auto heads = wired->files->requestCount("HEAD", missingPath);
    // Shown as evidence but not part of the verdict, which rests on the GET requests alone.
    const auto missingPlays = std::count_if(plays.begin(), plays.end(), [this](const Play& p) {
        return p.kind == Play::Kind::song && p.songId == plan.missingSongId && !p.failed;
    });
    check("song " + std::to_string(plan.missingSongId) + " answers 404", gets > 0,
          std::to_string(gets) + " GET and " + std::to_string(heads) + " HEAD answered 404, " +
              std::to_string(log->count(notAvailable)) + " choices passed over, played " +
              std::to_string(missingPlays) + " times");

    if (!plan.stalls.empty()) {
        std::string evidence;
        for (const auto& line : stallEvidence) {
            evidence += (evidence.empty() ? "" : "; ") + line;
        }
        check("audio back end stalls",
              stallsRecovered == static_cast<int>(plan.stalls.size()), evidence);
    }

    if (plan.corruptSong) {
        const auto broken = std::count_if(plays.begin(), plays.end(), [](const Play& p) {
            return p.failed;
        });
        // Either sign will do: a play that broke, or a digest that did not match. The evidence
        // says that mismatches also come from downloads of the 404 page.
        check("corrupt stored song", broken > 0 || log->count(hashMismatch) > 0,
              std::to_string(broken) + " plays broke, " + std::to_string(log->count(hashMismatch)) +
                  " digest mismatches (stored files and downloads of the 404 page), " +
                  std::to_string(log->count(streamError)) + " player errors");
    }

    int doubled = 0;
    int shortened = 0;
    for (const Play& p : plays) {
        if (p.kind == Play::Kind::song && !p.failed) {
            doubled += wrongDurationOf(p.songId) == WrongDuration::double2x;
            shortened += wrongDurationOf(p.songId) == WrongDuration::short60;
        }
    }
    // Both kinds of wrong duration must have been played, or one of them went untested.
    check("wrong durations", doubled > 0 && shortened > 0,
          std::to_string(shortened) + " plays of songs reported at 60 % (" +
              std::to_string(log->count(beyondDuration)) + " cut where they seemed to end), " +
              std::to_string(doubled) + " of songs reported at twice their length");

    if (plan.mixChange) {
        // Two signs are needed together: the program went back to "/" after the change, and the
        // log names the new mix.
        const bool restarted = mixChangedAt &&
                               std::any_of(routes.begin(), routes.end(), [this](const auto& r) {
                                   return r.first >= *mixChangedAt && r.second == "/";
                               });
        check("content update changes the current mix", restarted && log->count(newMixTitle) > 0,
              std::string(restarted ? "start-up sequence ran again" : "no new start") + ", " +
                  std::to_string(log->count(newMixTitle)) + " log lines name the new mix");
    }
    if (plan.deviceGone) {
        // The differences leave out warnings from before the window. The retries in the evidence
        // are the player's total.
        const int warned = log->count(noDevice) - countsAtStart[noDevice];
        const int reopened = log->count(deviceAgain) - countsAtStart[deviceAgain];
        std::string evidence = std::to_string(warned) + " warnings of no sound output, " +
                               std::to_string(reopened) + " of the device opened again after " +
                               std::to_string(player->outputRetries()) + " tries; ";
        // Measured from the device's return to the first sample that counted as heard.
        evidence += deviceHeardAgain && deviceBackAt
                        ? "music heard " + seconds(*deviceHeardAgain - *deviceBackAt) +
                              " after the device came back"
                        : std::string("no music after the device came back");
        check("sound device lost and back", warned > 0 && reopened > 0 && deviceHeardAgain,
              evidence);
    }
    if (plan.silentSong) {
        std::string evidence = silentLocation.empty() ? "no song was made silent" : "";
        for (const auto& line : silenceEvidence) {
            evidence += (evidence.empty() ? "" : "; ") + line;
        }
        if (!silentLocation.empty() && !silenceHeardFrom) {
            evidence = "the silent song was never played into its silence";
        }
        evidence += ", " + std::to_string(log->count(silentSkip)) + " skips for silence logged";
        // Must have been left within 12 s of the first silent sample; a song played through its 40
        // s of silence fails, and so does one never left.
        const bool left = silenceHeardFrom && silenceLeftAt &&
                          *silenceLeftAt - *silenceHeardFrom <= silentSkipBound;
        check("song with 40 s of digital silence", left && log->count(silentSkip) > 0, evidence);
    }
    if (plan.restart && plan.networkGone && *plan.restart >= plan.networkGone->from &&
        *plan.restart < plan.networkGone->to) {
        // Back with the network: the session made or updated within a heartbeat period of
        // it, and a little for the answers.
        const auto bound = SessionCubit::heartbeatPeriod + faultReach;
        const bool back = networkBackAt && heartbeatAfterNetwork &&
                          *heartbeatAfterNetwork - *networkBackAt <= bound;
        std::string evidence = restartedAt ? "started at " + shortTime(*restartedAt) +
                                                 " without network; "
                                           : "no start; ";
        evidence += heartbeatAfterNetwork && networkBackAt
                        ? "first session request answered " +
                              seconds(*heartbeatAfterNetwork - *networkBackAt) +
                              " after the network came back"
                        : std::string("no heartbeat after the network came back");
        check("start without network", restartedAt.has_value() && back, evidence);
    }
    if (plan.suspension && liftedAt) {
        const auto sinceHeartbeat =
            heartbeatBeforeLift ? std::chrono::duration_cast<std::chrono::seconds>(
                                      *liftedAt - *heartbeatBeforeLift)
                                : std::chrono::seconds(-1);
        // The lift has to fall strictly between two heartbeats; only then is it the error page's
        // own question to the server that brings the music back. The value -1, for no heartbeat at
        // all, fails this test as well.
        const bool between = sinceHeartbeat > 0s && sinceHeartbeat < SessionCubit::heartbeatPeriod;
        std::string evidence =
            heartbeatBeforeLift
                ? "lifted " + std::to_string(sinceHeartbeat.count()) + " s after a heartbeat; "
                : std::string("no heartbeat before the lift; ");
        evidence += musicAfterLift ? "music " + seconds(*musicAfterLift - *liftedAt) +
                                         " after the lift"
                                   : std::string("no music after the lift");
        check("suspension lifted between two heartbeats", between && musicAfterLift, evidence);
    }
    // Holds only if the run crossed a clock change; the change was found from the zone's offsets,
    // so there is nothing further to verify.
    if (!report.clockChanges.empty()) {
        std::string evidence;
        for (const auto& change : report.clockChanges) {
            evidence += (evidence.empty() ? "" : "; ") + change;
        }
        check("daylight-saving change", true, evidence);
    }
}

// An estimate that perDay subtracts from the measured memory. Vectors count with their capacity,
// since reserved room is held as well; each entry of the hash set counts as its value and two
// pointers, plus a pointer per bucket.
long WeekSimulation::State::harnessKb() const {
    // The records a run keeps to judge it at the end; each grows with the run.
    std::size_t bytes = plays.capacity() * sizeof(Play) +
                        publications.capacity() * sizeof(Publication) +
                        log->picks.capacity() * sizeof(log->picks.front()) +
                        report.minutes.capacity() * sizeof(TimelineMinute) +
                        deliveredEvents.size() * (sizeof(std::size_t) + 2 * sizeof(void*)) +
                        deliveredEvents.bucket_count() * sizeof(void*);
    for (const auto& [at, path] : routes) {
        // Long paths and texts live outside the string object, so its capacity is added to its own
        // size.
        bytes += sizeof(at) + sizeof(path) + path.capacity();
    }
    for (const auto& line : report.screens) {
        bytes += sizeof(line) + line.capacity();
    }
    for (const auto& stretch : report.deadAir) {
        bytes += sizeof(stretch) + stretch.cause.capacity() + stretch.kind.capacity();
    }
    return static_cast<long>(bytes / 1024);
}

void WeekSimulation::State::findClockChanges() {
    auto offset = plan.start.timeZoneOffset();
    // Probes the zone's offset every 15 minutes, so a change is dated at the first probe that
    // shows it, less than 15 minutes after it happened. A start in summer time is no change, as
    // the first offset is the one at plan.start.
    for (DateTime t = plan.start; t < plan.end; t = t + 15min) {
        const auto next = t.timeZoneOffset();
        if (next != offset) {
            report.clockChanges.push_back(
                "local time offset " + std::to_string(offset.count() / 3600) + " h to " +
                std::to_string(next.count() / 3600) + " h by " + shortTime(t));
            // Entered as a fault as well, so the timeline marks it.
            report.faults.push_back({t, std::nullopt, "clock change"});
            offset = next;
        }
    }
}

WeekSimulation::WeekSimulation(VirtualClock& clock, std::filesystem::path root, WeekPlan plan)
    : state_(std::make_unique<State>(clock, std::move(root), std::move(plan))) {
    // Wiring happens here and not in run(), so a caller finds the services registered and can
    // adjust them before the run begins.
    state_->setUp();
}

// Defined here because the unique_ptr must see the complete State to destroy it.
WeekSimulation::~WeekSimulation() = default;

std::filesystem::path WeekSimulation::logFile() const {
    // The same path that setUp gives to the file logger; the two have to stay equal.
    return state_->root / "logs" / "melvora_app.log";
}

// Meant to be called once per object: the plan's timers were armed in the constructor and the
// records only grow. `progress` may be null; otherwise it gets one line per simulated day.
WeekReport WeekSimulation::run(std::ostream* progress) {
    State& s = *state_;
    s.report.start = s.plan.start;
    s.report.end = s.plan.end;
    // Entered by hand, because the first start-up is run right here and not through reactToScreen;
    // for that reason it is also missing from the count of restarts.
    s.routes.emplace_back(s.now(), "/");
    s.route = "/";
    s.runTask(ServiceLocator::instance().get<SplashPageCubit>()->startApp());
    s.findClockChanges();
    // Started after the start-up sequence, so the time the program needs to come up is not counted
    // as dead air.
    s.sampler = s.clock.periodic(1s, [&s] { s.sample(); });
    // Days by the calendar: 23 or 25 hours long on a clock change.
    auto nextDay = [](const DateTime& t) {
        const auto f = t.fields();
        return DateTime::local(f.year, f.month, f.day + 1, f.hour, f.minute);
    };
    // The first day ends at the start's time of day on the next date.
    DateTime dayEnd = nextDay(s.plan.start);
    while (s.now() < s.plan.end) {
        // The last day may be shorter when the plan does not end on a day's boundary.
        const DateTime target = std::min(dayEnd, s.plan.end);
        s.advanceTo(target);
        // What the fakes keep of each request and each play is the harness's, not the
        // player's: read, then let go, before the program's memory is read.
        s.collectPlays();
        s.player->forgetPlayed(1);
        s.wired->api->forgetRequests();
        // Taken in a statement of its own before residentKb(), because it first returns freed
        // pages to the system. As two arguments of one call their order would not be assured.
        const long heap = heapInUseKb();
        s.report.memory.push_back({s.now(), residentKb(), heap,
                                   static_cast<long>(s.player->items().size())});
        // One value per memory sample; perDay refuses to compute when the two lists differ in
        // length.
        s.report.harnessKb.push_back(s.harnessKb());
        if (progress) {
            *progress << "  simulated to " << shortTime(s.now()) << ", "
                      << s.report.deadAir.size() << " dead-air stretches, "
                      << (s.report.memory.empty() ? 0 : s.report.memory.back().residentKb)
                      << " kB resident" << std::endl;
        }
        dayEnd = nextDay(dayEnd);
    }
    // No more samples after this, so the two minutes below do not count as heard or dead. A
    // stretch still open is closed at the present time and enters the report.
    s.sampler.cancel();
    s.closeStretch(s.now());
    // Deliveries still under way run out with the network up.
    for (int second = 0; second < 120; ++second) {
        s.settle();
        s.clock.advance(1s);
    }
    // Catches the last plays and how far they got. The judging follows, and checkFaults comes
    // after it.
    s.collectPlays();
    s.judgeAdverts();
    s.judgeSongs();
    s.countEvents();
    s.checkFaults();
    // A copy; the state keeps its own, so finish() can still run afterwards.
    return s.report;
}

// Takes the program down in order: first what could start new work, such as the error page, fault
// timers, sampler and heartbeat, then the player, then the servers. The fake API and file host are
// gone afterwards, so the simulation cannot be run again.
void WeekSimulation::finish() {
    State& s = *state_;
    s.errorPage.reset();
    s.faultTimers.clear();
    s.sampler.cancel();
    s.advertsPublished.cancel();
    auto& locator = ServiceLocator::instance();
    if (auto sessions = locator.get<SessionCubit>()) {
        sessions->cancelTimer();
    }
    // Runs while the servers still answer, because stopping may send its last requests.
    s.runTask(s.handler()->stop());
    s.wired->api.reset();
    s.wired->files.reset();
    const auto downloads = locator.get<DownloadCubit>();
    // With the servers gone a download still under way can only fail; up to 15 minutes of virtual
    // time let its retries run out instead of leaving it in the middle.
    for (int second = 0; second < 900 && downloads->isSyncing(); ++second) {
        s.settle();
        s.clock.advance(1s);
    }
    // A last 40 s let timers and queued calls run while the objects they refer to still exist.
    for (int second = 0; second < 40; ++second) {
        s.settle();
        s.clock.advance(1s);
    }
}

}  // namespace melvora::testing
