/*
 * Exercises the scheduler that turns announcements with recurrence rules into a timetable for the
 * day and publishes the adverts of each minute as it comes. The first tests check the list helpers
 * alone; the rest run an AnnouncementCubit against a fake repository and a virtual clock. A
 * typical test fills `repository->announcements`, calls `startAt`, which moves the clock and runs
 * `init`, and reads the timetable from `state()`. Publishing tests then advance the clock further
 * and call `drain` before looking at `published`, which the fixture's stream listener fills. The
 * clock has to be in place before `init`, because the timetable depends on the time at which it is
 * built.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "features/advertisements/domain/cubits/announcement_cubit.hpp"
#include "features/player/domain/utils/media_item_extension.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_announcement_repository.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

// The path and the text-form expectations further down derive from the id, so changing the pattern
// here breaks them. A bound left out sets no limit on that side: adverts made without dates are
// picked at any clock time used here.
Advert advert(std::int64_t id, std::string name, std::optional<DateTime> start = std::nullopt,
              std::optional<DateTime> end = std::nullopt) {
    return Advert{.id = id,
                  .path = "https://files.example/adverts/" + std::to_string(id) + ".mp3",
                  .name = std::move(name),
                  .description = "",
                  .dateStart = start,
                  .dateEnd = end};
}

// The default type "interrupt" has no special meaning to the scheduler: whatever is not "other",
// ignoring case, interrupts.
Announcement announcement(std::int64_t id, std::string rrule, std::vector<Advert> adverts,
                          std::string type = "interrupt", bool priority = false,
                          std::vector<DateTime> exdate = {}) {
    return Announcement{.id = id,
                        .name = "Announcement " + std::to_string(id),
                        .rrule = std::move(rrule),
                        .exdate = std::move(exdate),
                        .type = std::move(type),
                        .priority = priority,
                        .createdAt = DateTime::utc(2026, 1, 1),
                        .updatedAt = DateTime::utc(2026, 1, 1),
                        .adverts = std::move(adverts)};
}

// Two calls with the same arguments give equal entries, which `orderByShouldInterruptAndPriority`
// folds into one. Tests about order therefore pass distinct advert ids.
ScheduledAdvert scheduled(std::int64_t advertId, bool interrupt, bool priority,
                          DateTime at = DateTime::local(2026, 1, 5, 10),
                          std::int64_t announcementId = 1) {
    return ScheduledAdvert{.advert = advert(advertId, "Advert " + std::to_string(advertId)),
                           .dateTime = at,
                           .shouldInterrupt = interrupt,
                           .priority = priority,
                           .announcementId = announcementId};
}

// Keeps the list order, so comparing the result checks both which adverts were picked and in what
// sequence.
std::vector<std::int64_t> advertIds(const ScheduledAdverts& adverts) {
    std::vector<std::int64_t> ids;
    for (const auto& a : adverts) {
        ids.push_back(a.advert.id);
    }
    return ids;
}

std::vector<DateTime> times(const ScheduledAdverts& adverts) {
    std::vector<DateTime> out;
    for (const auto& a : adverts) {
        out.push_back(a.dateTime);
    }
    return out;
}

// ---- Operations on lists ----

TEST(ScheduledAdvertList, OrdersInterruptingThenPriorityKeepingTies) {
    const auto waitingPriority = scheduled(1, false, true);
    const auto interrupting = scheduled(2, true, false);
    const auto interruptingPriority = scheduled(3, true, true);
    const auto waiting = scheduled(4, false, false);
    const auto secondInterrupting = scheduled(5, true, false);
    // Goes in as 4, 1, 2, 3, 5. Interrupting outranks priority, so 2 comes before 1 although only
    // 1 has priority, and the tied entries 2 and 5 keep their input order.
    const auto ordered = orderByShouldInterruptAndPriority(
        {waiting, waitingPriority, interrupting, interruptingPriority, secondInterrupting});
    EXPECT_EQ(advertIds(ordered), (std::vector<std::int64_t>{3, 2, 5, 1, 4}));
}

// Equality looks at the advert's id, the minute and the announcement, among others, but not at the
// advert's name. Four entries go in and three come out, the earliest of the equal ones surviving.
TEST(ScheduledAdvertList, DropsLaterCopiesOfEqualEntriesOnly) {
    auto first = scheduled(1, false, false);
    first.advert.name = "first";
    auto copy = scheduled(1, false, false);
    copy.advert.name = "copy";  // the name takes no part in equality
    const auto otherMinute = scheduled(1, false, false, DateTime::local(2026, 1, 5, 10, 1));
    const auto otherAnnouncement = scheduled(1, false, false, DateTime::local(2026, 1, 5, 10), 2);
    const auto ordered =
        orderByShouldInterruptAndPriority({first, copy, otherMinute, otherAnnouncement});
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0].advert.name, "first");
    EXPECT_EQ(ordered[1], otherMinute);
    EXPECT_EQ(ordered[2], otherAnnouncement);
}

TEST(ScheduledAdvertList, SortsByTimeAndTellsWhetherOneInterrupts) {
    ScheduledAdverts list{scheduled(1, false, false, DateTime::local(2026, 1, 5, 11)),
                          scheduled(2, false, false, DateTime::local(2026, 1, 5, 10)),
                          scheduled(3, false, false, DateTime::local(2026, 1, 5, 11)),
                          scheduled(4, false, false, DateTime::local(2026, 1, 5, 9, 59))};
    // The sort has to be stable: entries 1 and 3 both stand at 11:00 and must stay in that order,
    // behind 9:59 and 10:00.
    sortByTimeAscending(list);
    EXPECT_EQ(advertIds(list), (std::vector<std::int64_t>{4, 2, 1, 3}));
    EXPECT_FALSE(shouldInterrupt(list));
    // An empty list has nothing that interrupts, so the answer is false rather than an error.
    EXPECT_FALSE(shouldInterrupt(ScheduledAdverts{}));
    list.push_back(scheduled(5, true, false));
    EXPECT_TRUE(shouldInterrupt(list));
}

TEST(ScheduledAdvertList, TextFormAndQueueItems) {
    const auto entry = scheduled(7, true, false, DateTime::local(2026, 1, 5, 10, 15), 42);
    // Dates that are not set print as null, and the announcement id 42 does not appear in the text
    // at all.
    EXPECT_EQ(entry.toString(),
              "ScheduledAdvert{advert: Advert{id: 7, path: https://files.example/adverts/7.mp3, "
              "name: Advert 7, description: , dateStart: null, dateEnd: null}, dateTime: "
              "2026-01-05 10:15:00.000, shouldInterrupt: true, priority: false}");
    // The advert id becomes the text id of the queue item, while announcement id, interruption and
    // priority travel with the item and are read back through the extension functions.
    const auto items = toMediaItemList({entry, scheduled(8, false, true)});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "7");
    EXPECT_TRUE(isAdvert(items[0]));
    EXPECT_EQ(announcementId(items[0]), 42);
    EXPECT_TRUE(shouldInterrupt(items[0]));
    EXPECT_FALSE(priority(items[0]));
    EXPECT_FALSE(shouldInterrupt(items[1]));
    EXPECT_TRUE(priority(items[1]));
}

// ---- The scheduler ----

// A clock whose periodic timers run one second slow, as a loaded machine's might.
class DriftingClock final : public Clock {
public:
    // Holds only a reference, so the virtual clock must outlive this object and every timer
    // started through it.
    explicit DriftingClock(VirtualClock& inner) : inner_(inner) {}
    DateTime now() const override { return inner_.now(); }

protected:
    // Only periodic timers are late: a one-minute period ticks after 61 seconds. Single shots stay
    // exact, which lets a test tell a fresh wait from a tick of the running timer.
    Timer startTimer(Microseconds delay, bool periodic, std::function<void()> callback) override {
        return periodic ? inner_.periodic(delay + 1s, std::move(callback))
                        : inner_.singleShot(delay, std::move(callback));
    }

private:
    VirtualClock& inner_;
};

// Pairs a published list with the clock time at which the listener got it. That differs from the
// entries' own `dateTime`, which is cut to the minute: an entry for 10:01 arrives at 10:01:00.500.
struct Publication {
    DateTime at;
    ScheduledAdverts adverts;
};

class AnnouncementCubitTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        repository = std::make_shared<testing::FakeAnnouncementRepository>();
    }
    // The listener captures `this`, so it is cancelled before anything else goes. The checks on
    // `cubit` are needed because some tests close it or drop it themselves. It is released before
    // the base class tears down the event loop environment.
    void TearDown() override {
        subscription.cancel();
        if (cubit && !cubit->isClosed()) {
            cubit->close();
        }
        cubit.reset();
        EventLoopTest::TearDown();
    }

    AnnouncementCubit& makeCubit() {
        cubit = std::make_shared<AnnouncementCubit>(repository);
        // Subscribes before any `init` can run, so no publication is missed.
        subscription =
            cubit->scheduledAdvertStream()->listen([this](const ScheduledAdverts& adverts) {
                published.push_back({clock().now(), adverts});
            });
        return *cubit;
    }

    // A cubit started at `at`.
    AnnouncementCubit& startAt(DateTime at) {
        // Must come before `init`: occurrences at or before the clock's time are left out of the
        // timetable.
        virtualClock().advanceTo(at);
        auto& c = makeCubit();
        run(c.init());
        return c;
    }

    std::size_t countInLog(const std::string& text) const {
        const std::string log = logText();
        std::size_t count = 0;
        // Returns 0 when the text is absent. Callers compare exact counts, so a message logged
        // twice fails a test just as a missing one does.
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    std::shared_ptr<testing::FakeAnnouncementRepository> repository;
    std::shared_ptr<AnnouncementCubit> cubit;
    Subscription subscription;
    std::vector<Publication> published;
};

TEST_F(AnnouncementCubitTest, TimetableHoldsTodaysOccurrencesAfterNowCutToTheMinute) {
    repository->announcements = {
        announcement(1, "FREQ=HOURLY;BYHOUR=10,11,12", {advert(10, "A")}),
        announcement(2, "FREQ=DAILY;BYHOUR=23;BYMINUTE=59;BYSECOND=30", {advert(20, "B")}),
        announcement(3, "FREQ=HOURLY;BYHOUR=11", {}),  // no adverts: nothing, no error
    };
    // At 10:00:30 the 10:00 occurrence is already past and drops out. The one at 23:59:30 is kept
    // as 23:59, since the scheduler works in whole minutes.
    auto& c = startAt(DateTime::local(2026, 1, 5, 10, 0, 30));
    EXPECT_EQ(times(c.state()), (std::vector<DateTime>{DateTime::local(2026, 1, 5, 11),
                                                       DateTime::local(2026, 1, 5, 12),
                                                       DateTime::local(2026, 1, 5, 23, 59)}));
    EXPECT_EQ(countInLog("Advert Error"), 0u);
}

// The comparison with the current time is strict: at exactly 10:00:00 the 10:00 occurrence is left
// out and 11:00 is the first.
TEST_F(AnnouncementCubitTest, AnOccurrenceAtTheRebuildInstantIsNotScheduled) {
    repository->announcements = {announcement(1, "FREQ=HOURLY;BYHOUR=10,11", {advert(10, "A")})};
    auto& c = startAt(DateTime::local(2026, 1, 5, 10));
    EXPECT_EQ(times(c.state()), (std::vector<DateTime>{DateTime::local(2026, 1, 5, 11)}));
}

TEST_F(AnnouncementCubitTest, RotationCyclesThroughValidAdvertsAcrossRebuilds) {
    repository->announcements = {
        announcement(1, "FREQ=HOURLY;BYHOUR=11,12,13,14,15", {advert(1, "A"), advert(2, "B")})};
    auto& c = startAt(DateTime::local(2026, 1, 5, 10));
    // Each occurrence takes the next advert in turn, so the five hours from 11 to 15 get 1, 2, 1,
    // 2, 1.
    EXPECT_EQ(advertIds(c.state()), (std::vector<std::int64_t>{1, 2, 1, 2, 1}));

    // At 12:30 only 13, 14 and 15 are left. The position in the rotation lives in the cubit and
    // survives `init`; if a rebuild started over, the result would be 1, 2, 1.
    virtualClock().advanceTo(DateTime::local(2026, 1, 5, 12, 30));
    run(c.init());
    // The last pick was A: the remaining three continue with B.
    EXPECT_EQ(advertIds(c.state()), (std::vector<std::int64_t>{2, 1, 2}));
}

// An advert's dates are held against the time of the rebuild, not against the time of each
// occurrence. In the "ends at noon" case A is therefore still picked for 13:00. An announcement
// whose adverts are all out of date adds no entries.
TEST_F(AnnouncementCubitTest, OnlyAdvertsValidAtTheRebuildArePicked) {
    const DateTime now = DateTime::local(2026, 1, 5, 10);
    struct Case {
        const char* what;
        std::vector<Advert> adverts;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"ended yesterday, alone", {advert(1, "A", std::nullopt, now - 24h)}, {}},
        {"ended yesterday, beside a valid one",
         {advert(1, "A", std::nullopt, now - 24h), advert(2, "B")},
         {2, 2, 2}},
        {"starts tomorrow", {advert(1, "A", now + 24h), advert(2, "B")}, {2, 2, 2}},
        // Valid when the timetable is built, though it ends before the later occurrences.
        {"ends at noon", {advert(1, "A", now - 1h, now + 2h), advert(2, "B")}, {1, 2, 1}},
        {"UTC bounds around now", {advert(1, "A", now.toUtc() - 1s, now.toUtc() + 1s)}, {1, 1, 1}},
    };
    // The repository is still empty for this first `init`. The clock then stands still, so each
    // case is rebuilt at the same 10:00 that its bounds are derived from.
    auto& c = startAt(now);
    std::int64_t id = 100;  // a new announcement each time, so no rotation carries over
    for (const auto& tc : cases) {
        repository->announcements = {announcement(++id, "FREQ=HOURLY;BYHOUR=11,12,13", tc.adverts)};
        run(c.init());
        EXPECT_EQ(advertIds(c.state()), tc.expected) << tc.what;
    }
}

// The whole type is compared, not a prefix: "others" interrupts, and so does an empty type.
TEST_F(AnnouncementCubitTest, TypeOtherInAnyCaseWaitsEverythingElseInterrupts) {
    const std::vector<std::pair<std::string, bool>> cases = {{"other", false}, {"Other", false},
                                                             {"OTHER", false}, {"", true},
                                                             {"jingle", true}, {"others", true}};
    auto& c = startAt(DateTime::local(2026, 1, 5, 10));
    for (const auto& [type, interrupts] : cases) {
        repository->announcements = {
            announcement(1, "FREQ=HOURLY;BYHOUR=11", {advert(1, "A")}, type, true)};
        run(c.init());
        ASSERT_EQ(c.state().size(), 1u) << type;
        EXPECT_EQ(c.state()[0].shouldInterrupt, interrupts) << "type '" << type << "'";
        // Priority is taken over from the announcement whatever its type, so a waiting advert can
        // have it too.
        EXPECT_TRUE(c.state()[0].priority);
        EXPECT_EQ(c.state()[0].announcementId, 1);
    }
}

// A date excludes the announcement for the day only if it is exactly today's midnight in local
// time. Midnight marked as UTC and one second past midnight both miss.
TEST_F(AnnouncementCubitTest, ExcludedDatesNeedTodaysLocalMidnight) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"2026-01-05", true},
        {"2026-01-05T00:00:00", true},
        {"2026-01-05T00:00:00Z", false},
        {"2026-01-05T00:00:01", false},
        {"2026-01-04", false},
        {"2026-01-06", false},
    };
    auto& c = startAt(DateTime::local(2026, 1, 5, 10));
    for (const auto& [text, excluded] : cases) {
        // The date under test stands second in the list, so a match must be found beyond the first
        // entry. The second announcement shows that an exclusion affects only the announcement
        // that carries it.
        repository->announcements = {
            announcement(1, "FREQ=HOURLY;BYHOUR=11", {advert(1, "A")}, "x", false,
                         {DateTime::parse("2025-12-25"), DateTime::parse(text)}),
            announcement(2, "FREQ=HOURLY;BYHOUR=12", {advert(2, "B")})};
        run(c.init());
        const std::vector<std::int64_t> expected =
            excluded ? std::vector<std::int64_t>{2} : std::vector<std::int64_t>{1, 2};
        EXPECT_EQ(advertIds(c.state()), expected) << text;
    }
}

TEST_F(AnnouncementCubitTest, FailedOrEmptyRebuildKeepsTheTimetableAndClearEmptiesIt) {
    repository->announcements = {announcement(1, "FREQ=HOURLY;BYHOUR=11,12", {advert(1, "A")})};
    auto& c = startAt(DateTime::local(2026, 1, 5, 10));
    ASSERT_EQ(c.state().size(), 2u);
    std::vector<std::size_t> sizes;
    // Records the size of each state the listeners are given; the end of the test needs the last
    // one.
    auto states = c.listen([&sizes](const ScheduledAdverts& s) { sizes.push_back(s.size()); });

    // The published timetable is what the listeners last saw: init clears in place only.
    repository->announcements = {};
    run(c.init());
    // A fetch that succeeds with no announcements leaves `state()` empty, unlike a failed one,
    // which leaves the old entries in place.
    EXPECT_TRUE(c.state().empty());
    EXPECT_EQ(countInLog("No scheduled adverts found."), 1u);

    repository->announcements = {announcement(1, "FREQ=HOURLY;BYHOUR=11,12", {advert(1, "A")})};
    run(c.init());
    ASSERT_EQ(c.state().size(), 2u);

    repository->fetchError = std::make_exception_ptr(std::runtime_error("no server"));
    // `init` does not pass the error on: it logs it and returns normally, so the log and the
    // unchanged state are the only signs of the failure.
    run(c.init());
    EXPECT_EQ(countInLog("[ERROR] [2026-01-05 10:00:00.000] Advert Error rebuilding "
                         "announcements: no server"),
              1u);
    EXPECT_EQ(c.state().size(), 2u) << "a failed rebuild keeps the timetable in force";
    repository->fetchError = nullptr;

    // A rule that does not parse ends the whole rebuild and moves no rotation.
    repository->announcements = {
        announcement(9, "FREQ=HOURLY;BYHOUR=11", {advert(1, "A"), advert(2, "B")}),
        announcement(2, "NOT A RULE", {advert(3, "C")})};
    // Announcement 9 is valid and comes first, yet the bad rule after it discards its entries too.
    // The state stays at the two entries for advert 1 from the earlier rebuild.
    run(c.init());
    EXPECT_EQ(countInLog("Advert Error rebuilding announcements: "), 2u);
    EXPECT_EQ(advertIds(c.state()), (std::vector<std::int64_t>{1, 1})) << "the previous timetable";
    repository->announcements.pop_back();
    run(c.init());
    // The failed rebuild had announcement 9 ahead of the bad rule. Had its pick counted, the
    // rotation would now give advert 2.
    EXPECT_EQ(advertIds(c.state()), (std::vector<std::int64_t>{1})) << "A was not used up";

    // Clears the repository as well as the timetable.
    run(c.clear());
    EXPECT_TRUE(c.state().empty());
    EXPECT_EQ(repository->clears, 1);
    // Lets queued state changes reach the listener before its last recorded size is checked.
    drain();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), 0u);
}

// Both calls work without `init`. Unlike `init`, they let repository errors through to the caller,
// who has to handle them.
TEST_F(AnnouncementCubitTest, SyncAndFetchGoToTheRepository) {
    repository->announcements = {announcement(1, "FREQ=HOURLY", {advert(1, "A")})};
    auto& c = makeCubit();
    EXPECT_EQ(run(c.fetchAnnouncements()), repository->announcements);
    run(c.sync());
    EXPECT_EQ(repository->refreshes, 1);
    repository->refreshError = std::make_exception_ptr(std::runtime_error("offline"));
    EXPECT_THROW(run(c.sync()), std::runtime_error);
    repository->fetchError = std::make_exception_ptr(std::runtime_error("nothing stored"));
    EXPECT_THROW(run(c.fetchAnnouncements()), std::runtime_error);
}

TEST_F(AnnouncementCubitTest, RebuildLogsOneBlockPerAnnouncement) {
    auto weekly = announcement(7, "FREQ=WEEKLY;BYDAY=MO;WKST=MO;BYHOUR=11", {advert(1, "Sale")});
    // Replaces the weekly rule given above, so this announcement runs daily at 11 and 12 and
    // yields two entries.
    weekly.rrule = "FREQ=DAILY;BYHOUR=11,12;WKST=MO";
    auto byDay =
        announcement(8, "FREQ=DAILY;BYDAY=MO;BYHOUR=13", {advert(2, "News"), advert(3, "Tip")});
    repository->announcements = {weekly, byDay};
    startAt(DateTime::local(2026, 1, 5, 10));
    EXPECT_NE(logText().find("Rebuilding Announcements at 2026-01-05 10:00:00.000"),
              std::string::npos);
    // In the log the rule is broken onto a second line, before WKST here and before BYDAY in the
    // next block, with a doubled semicolon at the break. Each entry reads as time, announcement id
    // and advert name.
    EXPECT_NE(logText().find("Add Announcement: Announcement 7\n  FREQ=DAILY;BYHOUR=11,12;;\n  "
                             "WKST=MO\n\tadverts:\n\t\tSale\n\t2 ScheduledAdverts to the State: "
                             "(\n  2026-01-05 11:00:00.000 - 7 - Sale, \n  2026-01-05 "
                             "12:00:00.000 - 7 - Sale)\n-----------------\n"),
              std::string::npos)
        << logText();
    // The block lists both adverts of the announcement, though the single occurrence at 13:00 uses
    // only News. 5 January 2026 is a Monday, so BYDAY=MO matches.
    EXPECT_NE(logText().find("Add Announcement: Announcement 8\n  FREQ=DAILY;;\n  "
                             "BYDAY=MO;BYHOUR=13\n\tadverts:\n\t\tNews\n\t\tTip\n\t1 "
                             "ScheduledAdverts to the State: (\n  2026-01-05 13:00:00.000 - 8 - "
                             "News)\n-----------------\n"),
              std::string::npos)
        << logText();
}

TEST_F(AnnouncementCubitTest, PublishesEachMinutesAdvertsAtHalfASecondPastTheMinute) {
    repository->announcements = {
        announcement(1, "FREQ=HOURLY;BYHOUR=10;BYMINUTE=1", {advert(1, "Waiting P")}, "other",
                     true),
        announcement(2, "FREQ=HOURLY;BYHOUR=10;BYMINUTE=1", {advert(2, "Cut")}),
        announcement(3, "FREQ=HOURLY;BYHOUR=10;BYMINUTE=1", {advert(3, "Cut P")}, "x", true),
        announcement(4, "FREQ=HOURLY;BYHOUR=10;BYMINUTE=3", {advert(4, "Later")}, "other")};
    startAt(DateTime::local(2026, 1, 5, 10, 0, 10));
    // One millisecond before the half second, nothing may have been published yet.
    virtualClock().advanceTo(DateTime::local(2026, 1, 5, 10, 1, 0, 499));
    drain();
    EXPECT_TRUE(published.empty());
    virtualClock().advanceTo(DateTime::local(2026, 1, 5, 10, 5));
    drain();
    // The clock runs through 10:02 and 10:04 as well, but minutes without adverts publish nothing,
    // not even an empty list.
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].at, DateTime::local(2026, 1, 5, 10, 1, 0, 500));
    // The three adverts due at 10:01 go out as one list, already ordered: interrupting with
    // priority, interrupting, then waiting.
    EXPECT_EQ(advertIds(published[0].adverts), (std::vector<std::int64_t>{3, 2, 1}));
    EXPECT_EQ(published[1].at, DateTime::local(2026, 1, 5, 10, 3, 0, 500));
    EXPECT_EQ(advertIds(published[1].adverts), (std::vector<std::int64_t>{4}));
    EXPECT_NE(logText().find("[INFO] [2026-01-05 10:01:00.500] Sent 3 ScheduledAdverts to the "
                             "Stream:\nInterrupt: true - Priority: true - Name: Cut P\nInterrupt: "
                             "true - Priority: false - Name: Cut\nInterrupt: false - Priority: "
                             "true - Name: Waiting P\n\n"),
              std::string::npos)
        << logText();
    // The virtual timers are exact, so the realignment covered by the drifting clock test must not
    // happen here.
    EXPECT_EQ(countInLog("Reescheduling advert timer"), 0u);
    // The timetable is not changed by publishing.
    EXPECT_EQ(cubit->state().size(), 4u);
}

TEST_F(AnnouncementCubitTest, ANewDayRebuildsAfterMidnightSoMidnightItselfIsNeverDue) {
    repository->announcements = {
        announcement(1, "FREQ=MINUTELY;INTERVAL=30", {advert(1, "A"), advert(2, "B")})};
    // The timetable built at 23:20 covers only the rest of that day, which leaves 23:30 as its
    // single entry.
    startAt(DateTime::local(2026, 1, 5, 23, 20));
    virtualClock().advanceTo(DateTime::local(2026, 1, 6, 1, 1));
    drain();
    std::vector<DateTime> at;
    for (const auto& p : published) {
        at.push_back(p.at);
    }
    // Midnight falls between two timetables: the old one ends with its day, and the new one, built
    // at 00:00:00.500, takes only later occurrences. The next publication is thus 00:30.
    EXPECT_EQ(at, (std::vector<DateTime>{DateTime::local(2026, 1, 5, 23, 30, 0, 500),
                                         DateTime::local(2026, 1, 6, 0, 30, 0, 500),
                                         DateTime::local(2026, 1, 6, 1, 0, 0, 500)}));
    EXPECT_EQ(countInLog("[TRACE] [2026-01-06 00:00:00.500] Rebuilding Announcements at "
                         "2026-01-06 00:00:00.500"),
              1u);
    ASSERT_FALSE(cubit->state().empty());
    EXPECT_EQ(cubit->state().front().dateTime, DateTime::local(2026, 1, 6, 0, 30));
}

TEST_F(AnnouncementCubitTest, ADriftingTimerStillPublishesItsMinuteAndIsRealigned) {
    auto drifting = std::make_shared<DriftingClock>(virtualClock());
    // Reassignment is allowed only for the moment of swapping the clock. The swap comes before
    // `startAt`, so the scheduler's timers are started through the slow clock.
    ServiceLocator::instance().setAllowReassignment(true);
    ServiceLocator::instance().registerSingleton<Clock>(drifting);
    ServiceLocator::instance().setAllowReassignment(false);
    repository->announcements = {announcement(1, "FREQ=MINUTELY", {advert(1, "A")})};
    startAt(DateTime::local(2026, 1, 5, 10, 0, 10));
    // Stops at 10:04:00, before the minute's half second, so exactly three publications are
    // expected.
    virtualClock().advanceTo(DateTime::local(2026, 1, 5, 10, 4));
    drain();
    std::vector<DateTime> at;
    for (const auto& p : published) {
        at.push_back(p.at);
    }
    // 10:01:00.500 from the wait; the slow timer's first tick at 10:02:01.500 realigns, so the
    // next runs come from a fresh wait at 10:03:00.500.
    EXPECT_EQ(at, (std::vector<DateTime>{DateTime::local(2026, 1, 5, 10, 1, 0, 500),
                                         DateTime::local(2026, 1, 5, 10, 2, 1, 500),
                                         DateTime::local(2026, 1, 5, 10, 3, 0, 500)}));
    EXPECT_EQ(countInLog("[WARNING] [2026-01-05 10:02:01.500] Reescheduling advert timer due to "
                         "the timer is not in 00 seconds."),
              1u);
    // Guards the index below: the earlier EXPECT does not stop the test when the list is too
    // short.
    ASSERT_EQ(published.size(), 3u);
    // The tick came 1.5 seconds into the minute, yet the 10:02 advert is still found, because
    // entries are matched by minute and not by second.
    EXPECT_EQ(published[1].adverts.at(0).dateTime, DateTime::local(2026, 1, 5, 10, 2));
}

TEST_F(AnnouncementCubitTest, AnInitWithinTheMinuteDoesNotPublishTheNextMinuteTwice) {
    repository->announcements = {announcement(1, "FREQ=MINUTELY", {advert(1, "A")})};
    auto& c = startAt(DateTime::local(2026, 1, 5, 10, 0, 10));
    virtualClock().advanceTo(DateTime::local(2026, 1, 5, 10, 1, 30));
    // Two more rebuilds in the middle of a minute, while the timer from the first `init` is
    // running. Each must replace the earlier schedule; if they added up, 10:02 would be published
    // more than once.
    run(c.init());
    run(c.init());
    virtualClock().advanceTo(DateTime::local(2026, 1, 5, 10, 4, 30));
    drain();
    std::vector<DateTime> minutes;
    for (const auto& p : published) {
        ASSERT_EQ(p.adverts.size(), 1u);
        // Collects the entries' own minutes rather than the delivery times, so a repeated or
        // skipped minute shows directly in the comparison.
        minutes.push_back(p.adverts[0].dateTime);
    }
    EXPECT_EQ(minutes,
              (std::vector<DateTime>{
                  DateTime::local(2026, 1, 5, 10, 1), DateTime::local(2026, 1, 5, 10, 2),
                  DateTime::local(2026, 1, 5, 10, 3), DateTime::local(2026, 1, 5, 10, 4)}));
}

TEST_F(AnnouncementCubitTest, CloseStopsTheMinuteTask) {
    repository->announcements = {announcement(1, "FREQ=MINUTELY", {advert(1, "A")})};
    auto& c = startAt(DateTime::local(2026, 1, 5, 10, 0, 10));
    virtualClock().advanceTo(DateTime::local(2026, 1, 5, 10, 2, 30));
    drain();
    // The minutes 10:01 and 10:02 have been published, which proves that the task was running
    // before it is closed.
    ASSERT_EQ(published.size(), 2u);
    run(c.init());  // leaves a wait pending as well
    c.close();
    // Passes seven more publication times, 10:03 to 10:09. The count must stay at 2, so both the
    // running timer and the pending wait have to end with `close`.
    virtualClock().advanceTo(DateTime::local(2026, 1, 5, 10, 10));
    drain();
    EXPECT_EQ(published.size(), 2u);
}

TEST_F(AnnouncementCubitTest, ADestroyedSchedulerLeavesNoWorkBehind) {
    repository->announcements = {announcement(1, "FREQ=MINUTELY", {advert(1, "A")})};
    startAt(DateTime::local(2026, 1, 5, 10, 0, 10));
    subscription.cancel();
    // Drops the fixture's reference without calling `close`, while the wait for 10:01:00.500 is
    // pending. Moving the clock to 10:05 passes that time, so a callback that outlived the cubit
    // would run here on a destroyed object.
    cubit.reset();
    virtualClock().advanceTo(DateTime::local(2026, 1, 5, 10, 5));
    drain();
    EXPECT_TRUE(published.empty());
}

}  // namespace
}  // namespace melvora
