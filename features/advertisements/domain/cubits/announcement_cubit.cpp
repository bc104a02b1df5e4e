/*
 * Turns announcements with recurrence rules into a timetable of adverts for today and publishes
 * those due in each minute. A rebuild fetches the announcements, expands their rules, picks an
 * advert for each occurrence and emits the result sorted by time. A minute timer then looks up the
 * current minute in that state and sends the matches to a stream; the first tick on another day
 * rebuilds before looking. Waiting coroutines can outlive the cubit, so rebuilds and ticks hold a
 * weak reference to alive_ and test it before touching members again.
 */
#include "features/advertisements/domain/cubits/announcement_cubit.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <utility>

#include "features/advertisements/domain/repositories/announcement_repository.hpp"
#include "features/common/rrule/date_time_extension.hpp"
#include "features/common/rrule/rrule.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/detach.hpp"
#include "platform/error_text.hpp"
#include "platform/local_time.hpp"
#include "platform/stack_trace.hpp"

namespace melvora {

using namespace std::chrono_literals;

namespace {

constexpr Microseconds validityTolerance{100};

// The start of the value's local minute, in the same pass through a repeated hour.
DateTime startOfMinute(const DateTime& value) {
    // Passing the value's own offset matters when clocks go back: the same wall time occurs twice,
    // and the offset tells which one is meant.
    const DateTime::Fields f = value.fields();
    return localDateTimeInOffset(f.offset, f.year, f.month, f.day, f.hour, f.minute);
}

bool sameDate(const DateTime::Fields& a, const DateTime::Fields& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::string lowerCase(std::string text) {
    // The unsigned char parameter is needed because std::tolower is undefined for negative values,
    // which a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Puts each `marker` of the rule on a line of its own for the log.
std::string splitRuleAt(const std::string& rule, const std::string& marker) {
    // Text before the first marker is copied as it is; each later piece gets its marker back after
    // a line break. A rule without the marker returns unchanged from the first pass.
    std::string out;
    std::size_t from = 0;
    bool first = true;
    while (true) {
        const std::size_t at = rule.find(marker, from);
        if (!first) {
            out += ";\n  " + marker;
        }
        out += rule.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (at == std::string::npos) {
            return out;
        }
        first = false;
        from = at + marker.size();
    }
}

// Splits at one marker only: a rule with both WKST and BYDAY is split at WKST.
std::string ruleForLog(const std::string& rule) {
    if (rule.find("WKST") != std::string::npos) {
        return splitRuleAt(rule, "WKST");
    }
    if (rule.find("BYDAY") != std::string::npos) {
        return splitRuleAt(rule, "BYDAY");
    }
    return rule;
}

}  // namespace

// lastRun_ starts at the time of construction, so a first tick on the same day does not rebuild;
// the first timetable comes from init.
AnnouncementCubit::AnnouncementCubit(std::shared_ptr<AnnouncementRepository> repository)
    : Cubit<ScheduledAdverts>({}),
      repository_(std::move(repository)),
      scheduledAdvertStream_(std::make_shared<ScheduledAdvertStream>()),
      lastRun_(clock().now()),
      alive_(std::make_shared<bool>(true)) {}

AnnouncementCubit::~AnnouncementCubit() = default;

QCoro::Task<> AnnouncementCubit::init() {
    try {
        // Emptied without publishing, so that a rebuild giving the same timetable is
        // published again; restored when the rebuild fails, so the day keeps its adverts.
        ScheduledAdverts previous = std::exchange(mutableState(), {});
        const std::weak_ptr<bool> alive = alive_;
        // Before the rebuild, so that a slow or failing fetch does not hold up the minute ticks.
        scheduleEveryMinuteTask();
        const bool rebuilt = co_await rebuildAnnouncements(clock().now());
        // The expiry test comes first, since the state is gone with the cubit. A state that is no
        // longer empty was filled by another rebuild during the wait and is kept. A rebuild that
        // succeeds without adverts leaves the state empty.
        if (!rebuilt && !alive.expired() && mutableState().empty()) {
            mutableState() = std::move(previous);
        }
    } catch (...) {
        const auto error = std::current_exception();
        logger("Error rebuilding and scheduling announcements: " + errorText(error) + "\n" +
                   StackTrace::current().toString(),
               LogLevel::error, error);
    }
}

// Renews the stored copy only; the timetable changes with the next rebuild.
QCoro::Task<> AnnouncementCubit::sync() {
    co_await repository_->refresh();
}

QCoro::Task<std::vector<Announcement>> AnnouncementCubit::fetchAnnouncements() {
    co_return co_await repository_->fetch();
}

QCoro::Task<> AnnouncementCubit::clear() {
    auto repository = repository_;
    co_await repository->clear();
    emit({});
}

void AnnouncementCubit::close() {
    // Both timers stop before the base closes, so that no new tick starts on a closed cubit.
    startTimer_.cancel();
    minuteTimer_.cancel();
    Cubit<ScheduledAdverts>::close();
}

// Adds 60 seconds and takes the minute reached: 10:15:42 leads to 10:16:42 and so to a target
// within 10:16. Adding first also carries over hours and days, as from 23:59 to 00:00.
Microseconds AnnouncementCubit::untilNextMinute() const {
    const DateTime now = clock().now();
    const DateTime::Fields next = (now + 60s).fields();
    // Built in the offset of that moment so a repeated hour is not entered twice.
    const DateTime target = localDateTimeInOffset(next.offset, next.year, next.month, next.day,
                                                  next.hour, next.minute, 0, 500);
    return target - now;
}

// Ticks are meant to land in second 0. One at 14:07:01 has drifted, so a new start is planned for
// 14:08, where the periodic timer is replaced.
void AnnouncementCubit::syncTimers() {
    if (clock().now().second() != 0) {
        logger("Reescheduling advert timer due to the timer is not in 00 seconds.",
               LogLevel::warning);
        scheduleEveryMinuteTask();
    }
}

void AnnouncementCubit::scheduleEveryMinuteTask() {
    logger("Scheduling advert timer.", LogLevel::trace);
    try {
        // A timer, not a detached wait: it goes with the holder, and nothing is left waiting.
        // The running periodic timer keeps going until then.
        startTimer_ = clock().singleShot(untilNextMinute(), [this] {
            // Checked when the timer fires, as the cubit may have been closed since it was set.
            if (isClosed()) {
                return;
            }
            try {
                // Serves the minute just reached; the periodic timer takes over for the following
                // ones.
                detach(executeEveryMinuteTask());
                // Ends the earlier periodic timer, so that a reschedule does not leave two
                // ticking.
                minuteTimer_.cancel();
                minuteTimer_ = clock().periodic(60s, [this] { detach(executeEveryMinuteTask()); });
            } catch (...) {
                const auto error = std::current_exception();
                logger("Error scheduling advert timer: " + errorText(error), LogLevel::error,
                       error);
            }
        });
    } catch (...) {
        const auto error = std::current_exception();
        logger("Error scheduling advert timer: " + errorText(error), LogLevel::error, error);
    }
}

QCoro::Task<> AnnouncementCubit::executeEveryMinuteTask() {
    const std::weak_ptr<bool> alive = alive_;
    try {
        // Guarded on its own, so that a timer failure does not cost this minute its adverts.
        syncTimers();
    } catch (...) {
        const auto error = std::current_exception();
        logger("Error syncing advert timers: " + errorText(error), LogLevel::error, error);
    }

    const DateTime now = clock().now();
    // After a last run at 23:59 on the 31st, a tick at 00:00 on the 1st rebuilds for the new day.
    if (now.day() != lastRun_.day()) {
        co_await rebuildAnnouncements(now);
        // The cubit may have been destroyed during the wait; from here on no member may be
        // touched.
        if (alive.expired()) {
            co_return;
        }
    }
    // Set whatever the rebuild returned, so a change of day triggers one rebuild and not one on
    // every tick.
    lastRun_ = now;

    if (state().empty()) {
        co_return;
    }
    try {
        logger("Advert timer, executing every minute task.", LogLevel::trace);
        // The timetable is time-ascending: the current minute is one contiguous run.
        const DateTime from = startOfMinute(clock().now());
        const DateTime to = from + 60s;
        // A reference is enough: nothing is awaited while it is in use.
        const ScheduledAdverts& timetable = state();
        const auto byTime = [](const ScheduledAdvert& a, const DateTime& t) {
            return a.dateTime.isBefore(t);
        };
        // The window includes its start and excludes its end. A tick in 10:16 takes entries from
        // 10:16:00 and leaves one at 10:17:00 to the next tick. Both searches rely on the
        // timetable being sorted.
        const auto first = std::lower_bound(timetable.begin(), timetable.end(), from, byTime);
        const auto last = std::lower_bound(first, timetable.end(), to, byTime);
        // Orders a copy, so the timetable itself stays in time order.
        const ScheduledAdverts due =
            orderByShouldInterruptAndPriority(ScheduledAdverts(first, last));
        // Two ticks can fall in the same minute while a reschedule is under way; the second one
        // sends nothing.
        if (!due.empty() && lastPublishedMinute_ != from) {
            // Marked before sending, so if the stream throws, a later tick in this minute does not
            // send again.
            lastPublishedMinute_ = from;
            std::string lines;
            for (const ScheduledAdvert& advert : due) {
                if (!lines.empty()) {
                    lines += "\n";
                }
                lines += std::string("Interrupt: ") + (advert.shouldInterrupt ? "true" : "false") +
                         " - Priority: " + (advert.priority ? "true" : "false") +
                         " - Name: " + advert.advert.name;
            }
            scheduledAdvertStream_->add(due);
            logger("Sent " + std::to_string(due.size()) + " ScheduledAdverts to the Stream:\n" +
                       lines + "\n",
                   LogLevel::info);
        }
    } catch (...) {
        const auto error = std::current_exception();
        logger("Advert Error executing every minute task: " + errorText(error), LogLevel::error,
               error);
    }
}

QCoro::Task<bool> AnnouncementCubit::rebuildAnnouncements(DateTime now) {
    const std::weak_ptr<bool> alive = alive_;
    // This copy keeps the repository alive through the wait even if the cubit goes.
    auto repository = repository_;
    // A rebuild that fails schedules nothing, so it does not move the rotation either.
    const auto rotationBefore = rotation_;
    try {
        // All work on the new timetable is local until emit, so an exception from any announcement
        // leaves the current state untouched.
        const std::vector<Announcement> announcements = co_await repository->fetch();
        if (alive.expired()) {
            co_return false;
        }
        logger("Rebuilding Announcements at " + now.toString(), LogLevel::trace);
        ScheduledAdverts timetable;
        std::string text;
        for (const Announcement& announcement : announcements) {
            if (announcement.adverts.empty()) {
                continue;
            }
            ScheduledAdverts scheduled = addAnnouncements(announcement, now);
            text += loggerMessage(announcement, scheduled);
            timetable.insert(timetable.end(), std::make_move_iterator(scheduled.begin()),
                             std::make_move_iterator(scheduled.end()));
        }
        // Announcements were appended one after another, so their times interleave; the minute
        // lookup needs them ascending.
        sortByTimeAscending(timetable);
        logger(text, LogLevel::trace);
        // An empty timetable is not emitted: the state stays as it was, and the rebuild still
        // counts as successful.
        if (!timetable.empty()) {
            emit(std::move(timetable));
        } else {
            logger("No scheduled adverts found.", LogLevel::info);
        }
        co_return true;
    } catch (...) {
        // rotation_ belongs to the cubit, so it is put back only while the cubit exists.
        if (!alive.expired()) {
            rotation_ = rotationBefore;
        }
        const auto error = std::current_exception();
        logger("Advert Error rebuilding announcements: " + errorText(error), LogLevel::error,
               error);
    }
    co_return false;
}

ScheduledAdverts AnnouncementCubit::addAnnouncements(const Announcement& announcement,
                                                     const DateTime& now) {
    ScheduledAdverts scheduled;
    // Checked before the rule is parsed, so an excluded day neither expands it nor moves the
    // rotation.
    if (todayIsExcluded(announcement, now)) {
        return scheduled;
    }
    const RRule rule = RRule::fromString(announcement.rrule);
    // Validity is judged at the rebuild, so the candidates are the same for every occurrence.
    std::vector<const Advert*> candidates;
    for (const Advert& advert : announcement.adverts) {
        if (isAdvertInValidDailySchedule(advert)) {
            // Points into the announcement's own list, which must stay unchanged until the loop
            // below ends; the chosen advert is copied into the timetable.
            candidates.push_back(&advert);
        }
    }
    const DateTime::Fields today = now.fields();
    for (const DateTime& occurrence : rule.generateTodayLocalTimes(now)) {
        // Strictly later than the rebuild: at 10:15:30 an occurrence at 10:15:00 is dropped and
        // one at 10:16:00 is kept. The comparison uses the full time, before the cut to the
        // minute.
        if (!occurrence.isAfter(now)) {
            continue;
        }
        const DateTime::Fields f = occurrence.fields();
        if (!sameDate(f, today)) {
            continue;
        }
        // Cut to the minute in the occurrence's own offset (its pass through a repeated hour).
        const DateTime minute =
            localDateTimeInOffset(f.offset, f.year, f.month, f.day, f.hour, f.minute);
        addOneAdvert(scheduled, announcement, candidates, minute);
    }
    return scheduled;
}

// Takes turns among the candidates by remembering the last position for each announcement id. With
// three candidates the picks run 0, 1, 2, 0. The position counts within today's candidates, so if
// the last pick was 2 and only two remain, it starts again at 0.
bool AnnouncementCubit::addOneAdvert(ScheduledAdverts& into, const Announcement& announcement,
                                     const std::vector<const Advert*>& candidates,
                                     const DateTime& minute) {
    // Leaves the rotation where it was, so a day without valid adverts does not reset it.
    if (candidates.empty()) {
        return false;
    }
    std::size_t pick = 0;
    const auto last = rotation_.find(announcement.id);
    if (last != rotation_.end() && last->second + 1 < candidates.size()) {
        pick = last->second + 1;
    }
    rotation_[announcement.id] = pick;
    // The type is compared in lower case: "Other" does not interrupt, and a type with another name
    // does.
    into.push_back(ScheduledAdvert{
        .advert = *candidates[pick],
        .dateTime = minute,
        .shouldInterrupt = lowerCase(announcement.type) != "other",
        .priority = announcement.priority,
        .announcementId = announcement.id,
    });
    return true;
}

bool AnnouncementCubit::todayIsExcluded(const Announcement& announcement, const DateTime& now) {
    // An exclusion has to equal the beginning of the day; an entry for 10:00 today excludes
    // nothing.
    const DateTime midnight = beginningOfDay(now);
    return std::find(announcement.exdate.begin(), announcement.exdate.end(), midnight) !=
           announcement.exdate.end();
}

bool AnnouncementCubit::isAdvertInValidDailySchedule(const Advert& advert) {
    const DateTime now = clock().now();
    // A missing bound is open. Both comparisons are strict, so the tolerance lets an advert pass
    // that starts or ends exactly now.
    return (!advert.dateStart || advert.dateStart->isBefore(now + validityTolerance)) &&
           (!advert.dateEnd || advert.dateEnd->isAfter(now - validityTolerance));
}

// Names all adverts of the announcement, including those not valid today; the entries after them
// show what was really scheduled.
std::string AnnouncementCubit::loggerMessage(const Announcement& announcement,
                                             const ScheduledAdverts& scheduled) {
    std::string names;
    for (const Advert& advert : announcement.adverts) {
        if (!names.empty()) {
            names += "\n\t\t";
        }
        names += advert.name;
    }
    std::string entries;
    for (const ScheduledAdvert& advert : scheduled) {
        if (!entries.empty()) {
            entries += ", ";
        }
        entries += "\n  " + advert.dateTime.toString() + " - " +
                   std::to_string(advert.announcementId) + " - " + advert.advert.name;
    }
    return "Add Announcement: " + announcement.name + "\n  " + ruleForLog(announcement.rrule) +
           "\n\tadverts:\n\t\t" + names + "\n\t" + std::to_string(scheduled.size()) +
           " ScheduledAdverts to the State: (" + entries + ")\n-----------------\n";
}

}  // namespace melvora
