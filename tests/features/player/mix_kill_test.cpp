// A player killed while it stores a newly synced programme: after each restart the "mix"
// bucket holds the whole old programme or the whole new one, never a part of either.
//
// The child is this test program itself, started with its orders in the environment: it
// replaces the programme again and again, alternating two of them, until it is killed.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "content_fixtures.hpp"
#include "features/player/data/datasources/mix_local_datasource.hpp"
#include "melvora_core/helpers/secure_storage/box.hpp"
#include "melvora_core/helpers/secure_storage/box_file.hpp"
#include "platform/error_text.hpp"
#include "platform/paths.hpp"
#include "platform/service_locator.hpp"
#include "platform/system_clock.hpp"
#include "support/bucket_fixture.hpp"
#include "support/run_to_end.hpp"

namespace melvora {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr const char* folderVariable = "MELVORA_MIX_CHILD_FOLDER";
constexpr const char* keyVariable = "MELVORA_MIX_CHILD_KEY";
constexpr const char* firstVariable = "MELVORA_MIX_CHILD_FIRST";

// Programme 0 holds mixes 1, 2 and 3; programme 1 mixes 2, 3 and 4, with other titles and
// songs (some 100 KB stored per mix).
std::vector<MixPtr> programme(int which) {
    using namespace testing;
    std::vector<MixPtr> mixes;
    for (std::int64_t id = 1 + which; id <= 3 + which; ++id) {
        const std::int64_t segmentId = id * 10 + which;
        auto mix = makeMix(
            id, {makeRadio(id * 100 + which, {makeSegment(segmentId, makeSongs(segmentId, 400))})});
        mix->title = (which == 0 ? "Old mix " : "New mix ") + std::to_string(id);
        mixes.push_back(mix);
    }
    return mixes;
}

Entries storedForm(const std::vector<MixPtr>& mixes) {
    Entries entries;
    for (const auto& mix : mixes) {
        entries.emplace_back(std::to_string(mix->id), MixLocalDto::fromModel(*mix).toJsonText());
    }
    std::sort(entries.begin(), entries.end());  // the keys are single digits
    return entries;
}

std::string describe(const Entries& entries) {
    std::string text = "{";
    for (const auto& [key, value] : entries) {
        text += " " + key + ": " + value.substr(0, 40) + "... (" + std::to_string(value.size()) +
                " bytes)";
    }
    return text + " }";
}

class MixKillTest : public testing::BucketTest {
protected:
    std::filesystem::path folder() const { return tempDir() / "secure_storage"; }

    static std::vector<int> printedProgrammes(const std::string& output) {
        std::vector<int> numbers;
        std::size_t start = 0;
        for (std::size_t end; (end = output.find('\n', start)) != std::string::npos;
             start = end + 1) {
            numbers.push_back(std::stoi(output.substr(start, end - start)));
        }
        return numbers;
    }
};

TEST_F(MixKillTest, AKilledReplacementLeavesTheWholeOldOrTheWholeNewProgramme) {
    const Entries stored[2] = {storedForm(programme(0)), storedForm(programme(1))};
    {
        auto bucket = openBucket("mix");
        run(MixLocalDatasource(bucket).replaceAll(programme(0)));
        ASSERT_EQ(run(bucket->getAllEntries()), stored[0]);
    }
    const std::string keyText = secrets->secrets.at(std::string(BucketKeyProvider::secretName));
    const std::string key = BucketKeyProvider::decodeKey(keyText);
    const BoxFiles files = BoxFiles::of(folder(), "mix");
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int rounds = 40;
    int current = 0;  // the programme in the bucket
    int killsDuringAReplacement = 0;
    int killsAfterAnUnacknowledgedReplacement = 0;

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(folderVariable, pathToQString(folder()));
        environment.insert(keyVariable, QString::fromStdString(keyText));
        environment.insert(firstVariable, QString::number(1 - current));
        QProcess child;
        child.setProcessEnvironment(environment);
        // Should the child fall through to the tests, it finds none to run.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=NoTest.None"});
        ASSERT_TRUE(child.waitForStarted(10000));

        // Killed some way after its first replacement, so that it is in its loop: at a
        // random moment of the next one or two.
        std::string output;
        QElapsedTimer elapsed;
        elapsed.start();
        while (output.find('\n') == std::string::npos && elapsed.elapsed() < 20'000 &&
               child.state() == QProcess::Running) {
            child.waitForReadyRead(100);
            output += child.readAllStandardOutput().toStdString();
        }
        ASSERT_NE(output.find('\n'), std::string::npos)
            << "the child made no replacement: " << child.readAllStandardError().toStdString();
        // The bucket is held: another opening is refused and touches none of its files.
        EXPECT_THROW(Box::open(folder(), "mix", key), BoxError);
        const int killAfterMs = std::uniform_int_distribution<int>(0, 30)(random);
        elapsed.restart();
        while (elapsed.elapsed() < killAfterMs && child.state() == QProcess::Running) {
            child.waitForReadyRead(std::max<int>(1, killAfterMs - int(elapsed.elapsed())));
            output += child.readAllStandardOutput().toStdString();
        }
        child.kill();  // SIGKILL: no chance to finish what it was writing
        ASSERT_TRUE(child.waitForFinished(10000));
        output += child.readAllStandardOutput().toStdString();
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit)
            << "the child stopped by itself: " << output
            << child.readAllStandardError().toStdString();

        // Each printed programme was stored completely; the one after the last may have been
        // under way.
        const std::vector<int> acknowledged = printedProgrammes(output);
        ASSERT_FALSE(acknowledged.empty());
        for (std::size_t i = 0; i < acknowledged.size(); ++i) {
            ASSERT_EQ(acknowledged[i], (1 - current + static_cast<int>(i)) % 2);
        }
        const int lastAcknowledged = acknowledged.back();
        if (std::filesystem::exists(files.compactionCopy)) {
            ++killsDuringAReplacement;
        }

        auto bucket = openBucket("mix");
        const Entries found = run(bucket->getAllEntries());
        ASSERT_TRUE(found == stored[0] || found == stored[1])
            << "a partial programme after the kill: " << describe(found);
        current = found == stored[0] ? 0 : 1;
        if (current != lastAcknowledged) {
            ++killsAfterAnUnacknowledgedReplacement;
        }
        EXPECT_FALSE(std::filesystem::exists(files.compactionCopy));
        // What the player reads back at its next start.
        const auto mixes = run(MixLocalDatasource(bucket).getAll());
        ASSERT_EQ(mixes.size(), 3u);
        EXPECT_EQ(mixes[0].mixId, 1 + current);
    }
    RecordProperty("killsDuringAReplacement", killsDuringAReplacement);
    RecordProperty("killsAfterAnUnacknowledgedReplacement", killsAfterAnUnacknowledgedReplacement);
}

// The child: opens the ordered bucket and replaces its programme until it is killed,
// printing the number of each programme once it is stored. Runs before main when the
// orders are in the environment, and never returns.
[[noreturn]] void runChild() {
    int argc = 1;
    char name[] = "mix_child";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    ServiceLocator::instance().registerSingleton<Clock>(std::make_shared<SystemClock>());
    const std::filesystem::path folder = pathFromQString(qEnvironmentVariable(folderVariable));
    auto secrets = std::make_shared<testing::InMemorySecretStore>();
    secrets->secrets[std::string(BucketKeyProvider::secretName)] =
        qEnvironmentVariable(keyVariable).toStdString();
    auto keys = std::make_shared<BucketKeyProvider>(secrets, folder / "no-legacy-key-file");
    // A slow disk: each file operation takes a while, so that most kills fall between two
    // of them rather than in the encoding of the programme.
    setBoxFileFault([](BoxFileOperation, const std::filesystem::path&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    try {
        auto bucket = testing::runToEnd(SecureStorage::instance(folder, "mix", keys));
        MixLocalDatasource datasource(bucket);
        const std::vector<MixPtr> programmes[2] = {programme(0), programme(1)};
        for (int n = qEnvironmentVariable(firstVariable).toInt();; n = 1 - n) {
            testing::runToEnd(datasource.replaceAll(programmes[n]));
            std::printf("%d\n", n);
            std::fflush(stdout);
        }
    } catch (...) {
        std::fprintf(stderr, "%s\n", errorText(std::current_exception()).c_str());
        std::_Exit(3);
    }
}

const bool childRan = [] {
    if (!qEnvironmentVariableIsEmpty(folderVariable)) {
        runChild();
    }
    return false;
}();

}  // namespace
}  // namespace melvora
