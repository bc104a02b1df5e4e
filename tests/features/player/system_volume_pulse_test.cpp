// The system volume read from a real PulseAudio server. The sink is set with pactl; run
// under scripts/with-sound-server, which starts a private server for the tests.
#ifndef _WIN32

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "features/player/data/volume/system_volume_manager.hpp"
#include "platform/volume/pulse_volume_control.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

struct Pactl {
    int exitCode = -1;
    std::string output;
};

// Waits up to ten seconds of real time. A pactl that cannot start, hangs or crashes gives exit
// code -1, so callers need to test only for 0. Standard output and standard error are joined,
// which puts pactl's own message into the failure texts.
Pactl pactl(const QStringList& arguments) {
    QProcess process;
    process.start("pactl", arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        // Reaps the killed process before QProcess is destroyed.
        process.waitForFinished();
        return {-1, "pactl did not run: " + process.errorString().toStdString()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            (process.readAllStandardOutput() + process.readAllStandardError()).toStdString()};
}

// Set by scripts/with-sound-server: the server is there for the tests and must answer.
bool serverStartedForTests() {
    return qEnvironmentVariableIsSet("MELVORA_TEST_SOUND_SERVER");
}

// For /proc/self/fd the count includes the descriptor the iterator itself holds open. Each count
// has it, so two counts can still be compared.
std::size_t entriesIn(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

class PulseServerTest : public testing::EventLoopTest {
protected:
    // An unreachable server fails the test when the script promised one and skips it otherwise.
    // The lock comes before saveSink, or the saved values could be those another test process has
    // just set.
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        const Pactl info = pactl({"info"});
        if (info.exitCode != 0) {
            if (serverStartedForTests()) {
                FAIL() << "The sound server started for the tests does not answer: " << info.output;
            }
            GTEST_SKIP() << "No PulseAudio server reachable; run the tests under "
                            "scripts/with-sound-server";
        }
        // Test processes may run side by side: one at a time changes the sink.
        lock_ = std::make_unique<QLockFile>(QDir::temp().filePath("melvora-test-sound.lock"));
        ASSERT_TRUE(lock_->lock());
        saveSink();
    }

    // Also runs when SetUp skipped or failed; nothing is saved then, so restoreSink does nothing.
    // The order matters: the sink must be back and be the default before its volume is restored
    // through @DEFAULT_SINK@, and the lock goes only after that.
    void TearDown() override {
        if (sinkUnloaded_) {
            pactl({"load-module", "module-null-sink", "sink_name=out"});
            pactl({"set-default-sink", "out"});
        }
        restoreSink();
        lock_.reset();
        EventLoopTest::TearDown();
    }

    // Raw PulseAudio volumes (65536 is 100 %), one per channel or one for all.
    void setVolume(const QStringList& channels) {
        const Pactl result = pactl(QStringList{"set-sink-volume", "@DEFAULT_SINK@"} + channels);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    void setMute(bool muted) {
        const Pactl result = pactl({"set-sink-mute", "@DEFAULT_SINK@", muted ? "1" : "0"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    // Takes the private server's sink away, so that there is no default sink at all.
    void unloadSink() {
        const Pactl modules = pactl({"list", "short", "modules"});
        // Captures the module's number, which unload-module takes: a line `7 module-null-sink
        // sink_name=out` gives 7.
        const std::regex nullSink(R"((\d+)\s+module-null-sink\s+sink_name=out)");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(modules.output, match, nullSink)) << modules.output;
        const Pactl result = pactl({"unload-module", QString::fromStdString(match[1].str())});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // Set only once the unload has worked, so TearDown does not load a second sink.
        sinkUnloaded_ = true;
    }

    std::shared_ptr<SystemVolumeManager> manager =
        std::make_shared<SystemVolumeManager>(std::make_shared<PulseVolumeControl>());

private:
    // A developer's own server gets its sink back as it was.
    void saveSink() {
        const Pactl volume = pactl({"get-sink-volume", "@DEFAULT_SINK@"});
        // Takes the raw value of each channel: `front-left: 32768 / 50% /` gives 32768. The
        // percentage is not matched, because it follows a slash and not a colon.
        const std::regex channel(R"(:\s+(\d+)\s+/)");
        for (auto it = std::sregex_iterator(volume.output.begin(), volume.output.end(), channel);
             it != std::sregex_iterator(); ++it) {
            savedVolume_.push_back(QString::fromStdString((*it)[1].str()));
        }
        savedMute_ =
            pactl({"get-sink-mute", "@DEFAULT_SINK@"}).output.find("yes") != std::string::npos;
    }

    void restoreSink() {
        if (!savedVolume_.isEmpty()) {
            pactl(QStringList{"set-sink-volume", "@DEFAULT_SINK@"} + savedVolume_);
        }
        if (savedMute_) {
            pactl({"set-sink-mute", "@DEFAULT_SINK@", *savedMute_ ? "1" : "0"});
        }
    }

    std::unique_ptr<QLockFile> lock_;
    QStringList savedVolume_;
    // Empty until saveSink has run, which keeps "not saved" apart from "was not muted".
    std::optional<bool> savedMute_;
    bool sinkUnloaded_ = false;
};

TEST_F(PulseServerTest, ReadsTheDefaultSinksVolumeInPerCent) {
    struct Case {
        QStringList raw;
        int percent;
    };
    // 327 and 328 are neighbouring raw steps on either side of a half: 0.499 % gives 0 and 0.5005
    // % gives 1. In the last case the channels stand at 30 % and 50 %, so an average would give
    // 40.
    const std::vector<Case> cases = {
        {{"0"}, 0},
        {{"262"}, 0},     // 0.0040
        {{"327"}, 0},     // 0.0049
        {{"328"}, 1},     // 0.0050
        {{"8192"}, 13},   // 0.125: the half goes up
        {{"40960"}, 63},  // 0.625
        {{"32768"}, 50},
        {{"65536"}, 100},
        {{"98304"}, 100},          // amplified to 150 %
        {{"19660", "32768"}, 50},  // the louder channel, as the slider shows
    };
    for (const Case& c : cases) {
        setVolume(c.raw);
        EXPECT_EQ(run(manager->getCurrentVolume()), c.percent) << c.raw.join(' ').toStdString();
    }
    EXPECT_EQ(logText(), "");
}

TEST_F(PulseServerTest, ReadsTheMuteFlag) {
    // 24248 / 65536 is 36.9995 %, so cutting off the fraction instead of rounding would give 36.
    setVolume({"24248"});  // 37 %
    for (const bool muted : {true, false, true}) {
        setMute(muted);
        EXPECT_EQ(run(manager->isMuted()), muted);
        EXPECT_EQ(run(manager->getCurrentVolume()), 37) << "muting keeps the volume";
    }
    EXPECT_EQ(logText(), "");
}

TEST_F(PulseServerTest, NoDefaultSinkIsSilentAndNotMuted) {
    if (!serverStartedForTests()) {
        GTEST_SKIP() << "Removes the server's sink: runs only on the server of "
                        "scripts/with-sound-server";
    }
    // Muted first, so that the unmuted answer below cannot be a leftover of the sink's state.
    setMute(true);
    unloadSink();
    EXPECT_EQ(run(manager->getCurrentVolume()), 0);
    EXPECT_FALSE(run(manager->isMuted()));
    EXPECT_EQ(logText(), "") << "no output device is an answer, not an error";
}

TEST_F(PulseServerTest, AReadingLeavesNoThreadOrConnectionBehind) {
    setVolume({"32768"});
    // One reading goes before the counts, so that whatever is set up once on first use is already
    // in them.
    ASSERT_EQ(run(manager->getCurrentVolume()), 50);
    const std::size_t threads = entriesIn("/proc/self/task");
    const std::size_t files = entriesIn("/proc/self/fd");
    // Ten more readings: even one thread or descriptor left by each would show clearly in the
    // counts.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(run(manager->getCurrentVolume()), 50);
        ASSERT_FALSE(run(manager->isMuted()));
    }
    EXPECT_EQ(entriesIn("/proc/self/task"), threads);
    EXPECT_EQ(entriesIn("/proc/self/fd"), files);
    EXPECT_EQ(virtualClock().pendingTimers(), 0u) << "each time limit ends with its reading";
}

// Servers that are missing or do not answer: no pactl needed.
class PulseFailureTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
    }

    // A socket path in the test's own temporary folder, so a real server is never reached.
    std::string address(const char* name) const { return "unix:" + (tempDir() / name).string(); }
};

TEST_F(PulseFailureTest, NoServerGivesTheNeutralAnswersAndLogsWhy) {
    SystemVolumeManager manager(
        std::make_shared<PulseVolumeControl>(PulseVolumeControl::Options{address("missing")}));
    EXPECT_EQ(run(manager.getCurrentVolume()), 0);
    EXPECT_FALSE(run(manager.isMuted()));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "[ERROR] [2026-01-05 09:00:00.000] There was an error getting the volume: "
              "PlatformException(PulseAudio, Connection refused, )");
    EXPECT_EQ(lines[1],
              "[ERROR] [2026-01-05 09:00:00.000] There was an error getting the mute status: "
              "PlatformException(PulseAudio, Connection refused, )");
    // The refusal arrives without the clock moving, as the log times show, and must take its time
    // limit with it.
    EXPECT_EQ(virtualClock().pendingTimers(), 0u);
}

TEST_F(PulseFailureTest, AServerThatDoesNotAnswerEndsAtTheTimeLimit) {
    // Accepts connections and never says a word.
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(QString::fromStdString((tempDir() / "silent").string())));
    std::vector<QLocalSocket*> accepted;
    QObject::connect(&silent, &QLocalServer::newConnection, [&silent, &accepted] {
        // Takes every connection that is waiting, as more than one may have come in by the time
        // this runs.
        while (QLocalSocket* socket = silent.nextPendingConnection()) {
            accepted.push_back(socket);
        }
    });

    auto manager = std::make_unique<SystemVolumeManager>(
        std::make_shared<PulseVolumeControl>(PulseVolumeControl::Options{address("silent"), 3s}));
    // Both start with values the readings must not give, so an untouched variable is noticed.
    int volume = -1;
    bool muted = true;
    auto reading = [](QCoro::Task<int> v, QCoro::Task<bool> m, int* volumeOut,
                      bool* mutedOut) -> QCoro::Task<> {
        *volumeOut = co_await v;
        *mutedOut = co_await m;
    }(manager->getCurrentVolume(), manager->isMuted(), &volume, &muted);

    QElapsedTimer waited;
    waited.start();
    // Connecting goes through real sockets, which the virtual clock does not drive, so this loop
    // is bounded by real time. The clock is moved only after both connections are in.
    while (accepted.size() < 2 && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    ASSERT_EQ(accepted.size(), 2u) << "both readings reached the server";
    // The readings hold what they need: the manager and its control may go.
    manager.reset();
    // Stops one millisecond short of the 3 s limit; the step of 1 ms below reaches it exactly.
    virtualClock().advance(2999ms);
    drain();
    EXPECT_EQ(volume, -1) << "still waiting within the limit";

    virtualClock().advance(1ms);
    run(std::move(reading));
    EXPECT_EQ(volume, 0);
    EXPECT_FALSE(muted);
    const std::string why =
        "PlatformException(PulseAudio, No answer from the sound server within 3000 ms, )";
    // Both limits end at the same instant; the readings started in no fixed order.
    EXPECT_THAT(
        logLines(),
        ::testing::UnorderedElementsAre(
            "[ERROR] [2026-01-05 09:00:03.000] There was an error getting the volume: " + why,
            "[ERROR] [2026-01-05 09:00:03.000] There was an error getting the mute "
            "status: " +
                why));
}

}  // namespace
}  // namespace melvora

#endif  // _WIN32
