// The whole program through a shortened week of faults on the virtual clock: every scripted
// fault acts on it, and the shop's promises hold through them. The full week with its table
// and picture is bench/week (week_simulation).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/clock.hpp"
#include "platform/service_locator.hpp"
#include "platform/virtual_clock.hpp"

#include "support/event_loop_test.hpp"
#include "support/scoped_time_zone.hpp"
#include "support/week/week_simulation.hpp"

namespace melvora {
namespace {

class WeekSimulationTest : public testing::EventLoopTest {
protected:
    // Before the fixture makes any local time.
    testing::ScopedTimeZone madrid{"Europe/Madrid"};
};

// What a run did in virtual time apart from the songs it chose (the shuffle is random):
// every screen change and the dead air of the suspension.
std::string outcome(const testing::WeekReport& report) {
    std::ostringstream out;
    for (const auto& screen : report.screens) {
        out << screen << '\n';
    }
    for (const auto& stretch : report.deadAir) {
        if (stretch.cause.starts_with("suspension")) {
            out << stretch.from.toString() << ' ' << stretch.length.count() << " s\n";
        }
    }
    out << report.restarts << " restarts";
    return out.str();
}

TEST_F(WeekSimulationTest, NineteenHoursOfFaultsAcrossTheAutumnClockChange) {
    // Saturday 24 October 2026 noon to Sunday 07:00: the clocks go back at 03:00, the
    // interrupting advert of 12:15 and the waiting ones of every half hour are due, and the
    // network, the suspension, the stalls, the broken files and the mix change all come.
    const testing::WeekPlan plan =
        testing::WeekPlan::compressed(DateTime::local(2026, 10, 24, 12), std::chrono::hours(19));
    testing::WeekReport report;
    {
        testing::WeekSimulation simulation(virtualClock(), tempDir() / "week", plan);
        report = simulation.run();
        simulation.finish();
    }

    for (const auto& check : report.faultChecks) {
        EXPECT_TRUE(check.happened) << check.fault << ": " << check.evidence;
    }
    EXPECT_EQ(report.faultsNotSeen(), 0);
    // The faults the plan gained are among those checked.
    for (const std::string fault :
         {"sound device lost and back", "song with 40 s of digital silence",
          "start without network", "suspension lifted between two heartbeats"}) {
        EXPECT_TRUE(std::any_of(report.faultChecks.begin(), report.faultChecks.end(),
                                [&fault](const auto& check) { return check.fault == fault; }))
            << fault << " not checked";
    }
    EXPECT_EQ(report.clockChanges.size(), 1u);

    EXPECT_GT(report.eventsPushed, 0);
    EXPECT_EQ(report.eventsLost(), 0);
    EXPECT_EQ(report.eventsDeliveredTwice, 0);

    EXPECT_GT(report.advertsPlayed, 0);
    EXPECT_EQ(report.advertsOf(testing::AdvertOutcome::Kind::missed), 0);
    EXPECT_EQ(report.advertsPlayedTwice, 0);
    EXPECT_EQ(report.advertsUnasked, 0);
    EXPECT_EQ(report.heardWhileSuspended.count(), 0);

    // Dead air only where a fault explains it, each stretch within its recovery bound.
    EXPECT_EQ(report.unexplainedDeadAir(), 0);
    EXPECT_EQ(report.repeatRuleBreaks, 0);

    if (HasFailure()) {
        std::cerr << report.table();
    }
}

TEST_F(WeekSimulationTest, SlowAnswersOfALoadedMachineChangeNothingButTheRunsLength) {
    // Each API answer taking 60 real milliseconds: the same hours of faults as on an idle
    // machine, to the second.
    testing::WeekPlan plan =
        testing::WeekPlan::compressed(DateTime::local(2026, 10, 24, 20), std::chrono::hours(3));
    testing::WeekReport idle;
    {
        testing::WeekSimulation simulation(virtualClock(), tempDir() / "idle", plan);
        idle = simulation.run();
        simulation.finish();
    }

    auto& locator = ServiceLocator::instance();
    locator.reset();
    auto clock = std::make_shared<VirtualClock>(defaultStart());
    locator.registerSingleton<Clock>(clock);
    plan.apiLatency = std::chrono::milliseconds(60);
    testing::WeekReport loaded;
    {
        testing::WeekSimulation simulation(*clock, tempDir() / "loaded", plan);
        loaded = simulation.run();
        simulation.finish();
    }

    EXPECT_GT(idle.restarts, 0);
    EXPECT_EQ(outcome(loaded), outcome(idle));
}

}  // namespace
}  // namespace melvora
