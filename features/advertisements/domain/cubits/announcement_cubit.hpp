#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/advertisements/domain/entities/announcement.hpp"
#include "features/advertisements/domain/entities/scheduled_advert.hpp"
#include "platform/clock.hpp"
#include "platform/cubit.hpp"
#include "platform/date_time.hpp"
#include "platform/stream.hpp"

namespace melvora {

class AnnouncementRepository;

using ScheduledAdvertStream = ReplayStream<ScheduledAdverts>;

// Turns the stored announcements into today's advert timetable (the state: the rest of
// today's scheduled adverts, earliest first) and, at 500 ms past every local minute,
// publishes the adverts due in that minute on the scheduled-advert stream, interrupting
// ones first. All time and timers go through the registered clock.
class AnnouncementCubit final : public Cubit<ScheduledAdverts> {
public:
    explicit AnnouncementCubit(std::shared_ptr<AnnouncementRepository> repository);
    ~AnnouncementCubit() override;

    // Empties the timetable, (re)starts the minute task and rebuilds the timetable for now.
    // Never throws: failures are logged.
    QCoro::Task<> init();
    // Fetches the announcements from the server and stores them. Throws what the
    // repository throws.
    QCoro::Task<> sync();
    // The stored announcements, refreshed from the server when none can be read. Throws
    // what the repository throws.
    QCoro::Task<std::vector<Announcement>> fetchAnnouncements();
    // Deletes the stored announcements and publishes an empty timetable. Throws the
    // store's failure (the timetable then stays).
    QCoro::Task<> clear();
    // Cancels the minute timer and closes the holder.
    void close() override;

    // Each minute's due adverts (never an empty list). Lives as long as the holder; the
    // audio handler keeps the shared pointer.
    std::shared_ptr<ScheduledAdvertStream> scheduledAdvertStream() const noexcept {
        return scheduledAdvertStream_;
    }

    // Completes at 500 ms past the start of the next local minute.
    // From now to 500 ms past the start of the next minute.
    Microseconds untilNextMinute() const;
    // Realigns the minute task when it runs off second 0.
    void syncTimers();

private:
    void scheduleEveryMinuteTask();
    QCoro::Task<> executeEveryMinuteTask();
    // False when the rebuild failed (the timetable is then left as it was).
    QCoro::Task<bool> rebuildAnnouncements(DateTime now);
    ScheduledAdverts addAnnouncements(const Announcement& announcement, const DateTime& now);
    bool addOneAdvert(ScheduledAdverts& into, const Announcement& announcement,
                      const std::vector<const Advert*>& candidates, const DateTime& minute);
    static bool todayIsExcluded(const Announcement& announcement, const DateTime& now);
    static bool isAdvertInValidDailySchedule(const Advert& advert);
    static std::string loggerMessage(const Announcement& announcement,
                                     const ScheduledAdverts& scheduled);

    std::shared_ptr<AnnouncementRepository> repository_;
    std::shared_ptr<ScheduledAdvertStream> scheduledAdvertStream_;
    Timer startTimer_;  // to the next minute, then the periodic timer takes over
    Timer minuteTimer_;
    DateTime lastRun_;
    // Start of the last minute published: while a re-init's wait and the old timer overlap,
    // both reach the same minute, and its adverts must go out once.
    std::optional<DateTime> lastPublishedMinute_;
    // Index of the advert last chosen per announcement id; survives rebuilds.
    std::map<std::int64_t, std::size_t> rotation_;
    // Ends the pending waits for the next minute when the holder goes.
    std::shared_ptr<bool> alive_;
};

}  // namespace melvora
