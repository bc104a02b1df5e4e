// A player killed while it reports song plays with the server away: after restart every
// play it acknowledged reaches the server exactly once. The child is tests/event_writer.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <algorithm>
#include <random>
#include <set>

#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "platform/paths.hpp"
#include "tests/features/events/event_queue_fixture.hpp"

#ifndef MELVORA_EVENT_WRITER
#error "MELVORA_EVENT_WRITER must name the event_writer program"
#endif

namespace melvora {
namespace {

class EventKillTest : public testing::EventQueueTest {
protected:
    // A URL where nothing listens: every delivery fails to connect.
    static std::string unreachableUrl() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return "http://127.0.0.1:" + std::to_string(port);
    }

    static std::vector<long long> printedNumbers(const std::string& output) {
        std::vector<long long> numbers;
        std::size_t start = 0;
        for (std::size_t end; (end = output.find('\n', start)) != std::string::npos;
             start = end + 1) {
            numbers.push_back(std::stoll(output.substr(start, end - start)));
        }
        return numbers;
    }
};

TEST_F(EventKillTest, EveryAcknowledgedPlayArrivesExactlyOnceAfterKills) {
    const std::string keyText = secrets->secrets.at(std::string(BucketKeyProvider::secretName));
    closeQueue();
    const std::string url = unreachableUrl();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int rounds = 6;
    constexpr long long perRound = 100000;  // more than a round has time for
    std::set<long long> acknowledged;
    // The ids whose push may have been under way at a kill.
    std::set<long long> pushable;

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const long long first = perRound * (round + 1);
        QProcess child;
        child.start(QStringLiteral(MELVORA_EVENT_WRITER),
                    {"push", QString::fromStdString(pathToUtf8(tempDir() / "secure_storage")),
                     QString::fromStdString(keyText), QString::fromStdString(url),
                     QString::number(first), QString::number(perRound)});
        ASSERT_TRUE(child.waitForStarted(10000));
        // The first round is killed somewhere from its start on (session registration, the
        // first store); the others somewhere after their first acknowledged push, so that
        // every round gets some way even on a slow machine.
        std::string output;
        QElapsedTimer elapsed;
        elapsed.start();
        if (round > 0) {
            while (output.find('\n') == std::string::npos && elapsed.elapsed() < 20'000 &&
                   child.state() == QProcess::Running) {
                child.waitForReadyRead(100);
                output += child.readAllStandardOutput().toStdString();
            }
            elapsed.restart();
        }
        const int killAfterMs = std::uniform_int_distribution<int>(0, 500)(random);
        while (elapsed.elapsed() < killAfterMs && child.state() == QProcess::Running) {
            child.waitForReadyRead(std::max<int>(1, killAfterMs - int(elapsed.elapsed())));
            output += child.readAllStandardOutput().toStdString();
        }
        child.kill();  // SIGKILL
        ASSERT_TRUE(child.waitForFinished(10000));
        output += child.readAllStandardOutput().toStdString();
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit)
            << "the child stopped by itself: " << output;
        const auto numbers = printedNumbers(output);
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            ASSERT_EQ(numbers[i], first + static_cast<long long>(i));
            acknowledged.insert(numbers[i]);
        }
        pushable.insert(first + static_cast<long long>(numbers.size()));  // in progress
        RecordProperty("round" + std::to_string(round), int(numbers.size()));
    }

    // The server is back; the next start reports a play of its own.
    openQueue();
    acceptEvents();
    post(song(1));
    const auto ids = deliveredSongs();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), 1);
    const std::vector<long long> received(ids.begin(), ids.end() - 1);

    // In order, without duplicates, nothing invented, nothing acknowledged missing.
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    EXPECT_EQ(std::set<long long>(received.begin(), received.end()).size(), received.size());
    for (long long id : received) {
        EXPECT_TRUE(acknowledged.count(id) || pushable.count(id)) << "invented event " << id;
    }
    for (long long id : acknowledged) {
        EXPECT_TRUE(std::binary_search(received.begin(), received.end(), id))
            << "acknowledged event " << id << " was lost";
    }
    EXPECT_GE(acknowledged.size(), std::size_t(rounds - 1)) << "the rounds were too short to tell";
    // Beyond the acknowledged ones, at most the push in progress of each round.
    EXPECT_LE(received.size(), acknowledged.size() + rounds);
    EXPECT_TRUE(stored().empty());
    RecordProperty("acknowledged", int(acknowledged.size()));
}

}  // namespace
}  // namespace melvora
