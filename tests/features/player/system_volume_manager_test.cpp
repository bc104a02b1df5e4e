/*
 * Runs SystemVolumeManager against a control whose answer, failure and delay the test sets, so no
 * sound server is needed. The fixture and the manager share one ScriptedControl: a test changes
 * its fields, awaits a reading through `run`, then compares the result and the log. The cases
 * cover rounding, the mute flag, a missing reading, a thrown failure and levels that have no
 * percentage. The last test starts delayed readings and lets go of manager and control before they
 * end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "features/player/data/volume/system_volume_manager.hpp"
#include "platform/clock.hpp"
#include "platform/platform_exception.hpp"
#include "platform/volume/system_volume_control.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

// Answers with what the test put in, after `delay` of virtual time when one is set. The
// answer is read after the wait, as a system answer arrives after the question.
class ScriptedControl : public SystemVolumeControl {
public:
    // A set `failure` wins over `answer`, and it too is looked at only after the wait. Without a
    // delay the coroutine runs to its end without suspending.
    QCoro::Task<std::optional<MasterVolume>> readMaster() override {
        ++asked;
        if (delay) {
            co_await clock().wait(*delay);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return answer;
    }

    std::optional<MasterVolume> answer;
    std::exception_ptr failure;
    std::optional<std::chrono::microseconds> delay;
    int asked = 0;
};

class SystemVolumeManagerTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
    }

    std::shared_ptr<ScriptedControl> control = std::make_shared<ScriptedControl>();
    // Has to stay below `control`: members are initialised in declaration order, and this one is
    // built from it.
    SystemVolumeManager manager{control};
};

TEST_F(SystemVolumeManagerTest, GivesTheLevelInPerCentRoundedHalvesAwayFromZero) {
    struct Case {
        double level;
        int percent;
    };
    // The halves tell the rounding rules apart: 0.125 is 12.5 % and must give 13, where rounding
    // halves to even would give 12.
    const Case cases[] = {
        {0.0, 0},    {0.004, 0},  {0.005, 1},   {0.125, 13}, {0.375, 38}, {0.5, 50},
        {0.625, 63}, {0.994, 99}, {0.995, 100}, {1.0, 100},  {1.5, 100},  // PulseAudio
                                                                          // amplification stays
                                                                          // within the scale
    };
    for (const Case& c : cases) {
        control->answer = MasterVolume{c.level, false};
        EXPECT_EQ(run(manager.getCurrentVolume()), c.percent) << "level " << c.level;
    }
    // A level above 1.0 is capped without a log line, unlike the levels that do not convert.
    EXPECT_EQ(logText(), "");
}

TEST_F(SystemVolumeManagerTest, GivesTheMuteFlagWhateverTheLevel) {
    for (const bool muted : {true, false}) {
        control->answer = MasterVolume{0.37, muted};
        EXPECT_EQ(run(manager.isMuted()), muted);
        EXPECT_EQ(run(manager.getCurrentVolume()), 37) << "mute leaves the level as it is";
    }
}

TEST_F(SystemVolumeManagerTest, NoReadingIsSilentAndNotMutedWithoutAnError) {
    control->answer.reset();
    EXPECT_EQ(run(manager.getCurrentVolume()), 0);
    EXPECT_FALSE(run(manager.isMuted()));
    EXPECT_EQ(logText(), "");
}

TEST_F(SystemVolumeManagerTest, AFailedReadingIsLoggedAndGivesTheNeutralAnswers) {
    // No details are given, hence the empty last place in the logged
    // `PlatformException(PulseAudio, Timeout, )`.
    control->failure = std::make_exception_ptr(PlatformException("PulseAudio", "Timeout"));
    EXPECT_EQ(run(manager.getCurrentVolume()), 0);
    EXPECT_FALSE(run(manager.isMuted()));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "[ERROR] [2026-01-05 09:00:00.000] There was an error getting the volume: "
              "PlatformException(PulseAudio, Timeout, )");
    EXPECT_EQ(lines[1],
              "[ERROR] [2026-01-05 09:00:00.000] There was an error getting the mute status: "
              "PlatformException(PulseAudio, Timeout, )");
}

TEST_F(SystemVolumeManagerTest, ALevelThatDoesNotConvertIsLoggedAndGivesZero) {
    // Too low is an error while too high is not: -0.25 is logged, but 1.5 in the rounding test
    // gives 100.
    const double levels[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -0.25};
    for (const double level : levels) {
        control->answer = MasterVolume{level, true};
        EXPECT_EQ(run(manager.getCurrentVolume()), 0) << "level " << level;
        EXPECT_TRUE(run(manager.isMuted())) << "the mute flag is still read";
    }
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        // `rfind` with position 0 matches only at the start of the line, so how the level itself
        // is printed after the prefix stays open.
        EXPECT_EQ(line.rfind("[ERROR] [2026-01-05 09:00:00.000] There was an error getting the "
                             "volume: Volume level out of range: ",
                             0),
                  0u)
            << line;
    }
}

TEST_F(SystemVolumeManagerTest, AReadingOutlivesItsManager) {
    // Tells whether the control went away while one of its readings was still running.
    struct WatchedControl : ScriptedControl {
        WatchedControl(bool* destroyed, bool* destroyedWhilePending)
            : destroyed(destroyed), destroyedWhilePending(destroyedWhilePending) {}
        ~WatchedControl() override {
            *destroyed = true;
            *destroyedWhilePending = pending > 0;
        }
        QCoro::Task<std::optional<MasterVolume>> readMaster() override {
            ++pending;
            // `pending` counts the readings between their start and their answer, including the
            // time spent in the base class's wait.
            auto answer = co_await ScriptedControl::readMaster();
            --pending;
            co_return answer;
        }
        // Point to locals of the test, since the control itself is gone by the time they are
        // checked.
        bool* destroyed;
        bool* destroyedWhilePending;
        int pending = 0;
    };
    bool destroyed = false;
    bool destroyedWhilePending = false;
    auto watched = std::make_shared<WatchedControl>(&destroyed, &destroyedWhilePending);
    watched->answer = MasterVolume{0.5, true};
    watched->delay = 2s;
    auto owned = std::make_unique<SystemVolumeManager>(watched);

    int volume = -1;
    bool muted = false;
    // Everything is passed as a parameter because those are kept in the coroutine's frame.
    // Captures would live in the lambda object, which is destroyed at the end of this statement
    // while the coroutine is still suspended.
    auto reading = [](QCoro::Task<int> v, QCoro::Task<bool> m, int* volumeOut,
                      bool* mutedOut) -> QCoro::Task<> {
        *volumeOut = co_await v;
        *mutedOut = co_await m;
    }(owned->getCurrentVolume(), owned->isMuted(), &volume, &muted);
    // Both readings started when they were called and now wait on the virtual clock.
    ASSERT_EQ(watched->pending, 2);
    // Nothing else holds the control now: the pending readings must keep it.
    owned.reset();
    watched.reset();
    EXPECT_FALSE(destroyed);
    run(std::move(reading), Advance::whenIdle);
    EXPECT_EQ(volume, 50);
    EXPECT_TRUE(muted);
    EXPECT_TRUE(destroyed) << "released once the readings ended";
    EXPECT_FALSE(destroyedWhilePending);
}

}  // namespace
}  // namespace melvora
