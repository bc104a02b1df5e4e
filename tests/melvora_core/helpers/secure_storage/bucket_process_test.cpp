// Buckets used by a second process: killed while writing, refused while locked, and opened
// on a system without a secret service. The child is tests/bucket_writer.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "melvora_core/helpers/secure_storage/box.hpp"
#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "platform/paths.hpp"
#include "support/event_loop_test.hpp"
#include "tests/melvora_core/helpers/secure_storage/bucket_files.hpp"

#ifndef MELVORA_BUCKET_WRITER
#error "MELVORA_BUCKET_WRITER must name the bucket_writer program"
#endif

namespace melvora {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::testKey;

// The starting value of -1 stands for a child that did not start, did not finish in time or
// crashed. It differs from 0 and 3, the codes the tests expect, so such a run cannot pass for an
// opening or a refusal.
struct ChildResult {
    int exitCode = -1;
    std::string output;
};

class BucketProcessTest : public testing::EventLoopTest {
protected:
    fs::path folder() const { return tempDir() / "secure_storage"; }

    static QStringList arguments(const std::vector<std::string>& texts) {
        QStringList list;
        for (const auto& text : texts) {
            list << QString::fromStdString(text);
        }
        return list;
    }

    // Runs the child to its end.
    static ChildResult runChild(
        const std::vector<std::string>& args,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(MELVORA_BUCKET_WRITER), arguments(args));
        if (!child.waitForStarted(10000) || !child.waitForFinished(60000)) {
            return {};
        }
        // QProcess gives a meaningful exit code only after a normal exit, so a crash is turned
        // into -1. Only standard output is collected.
        return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
                child.readAllStandardOutput().toStdString()};
    }

    // The numbers of the complete lines of `output`.
    static std::vector<long long> printedNumbers(const std::string& output) {
        // A pipe can be read in the middle of a number, so text after the last line break is left
        // out: "0\n1\n2" gives 0 and 1, and the 2 counts once its line break has arrived. A
        // complete line that is not a number makes std::stoll throw.
        std::vector<long long> numbers;
        std::size_t start = 0;
        for (std::size_t end; (end = output.find('\n', start)) != std::string::npos;
             start = end + 1) {
            numbers.push_back(std::stoll(output.substr(start, end - start)));
        }
        return numbers;
    }
};

TEST_F(BucketProcessTest, AKilledWriterLosesNoAcknowledgedWrite) {
    const std::string key = testKey(3);
    const std::string keyText = BucketKeyProvider::encodeKey(key);
    const BoxFiles files = BoxFiles::of(folder(), "history");
    // Number at which the next child starts. It carries over from round to round, so the bucket
    // keeps growing and each round also checks the entries of the earlier ones.
    long long first = 0;
    int killsDuringCompaction = 0;

    // Three rounds, each killed after a different number of acknowledged writes and each
    // going on from where the previous one was acknowledged.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QProcess child;
        child.start(
            QStringLiteral(MELVORA_BUCKET_WRITER),
            arguments({"write", pathToUtf8(folder()), "history", keyText, std::to_string(first)}));
        ASSERT_TRUE(child.waitForStarted(10000));
        // Waits for 300, 550 and then 800 lines, so the kills fall at different lengths of the
        // data file.
        const std::size_t wanted = 300 + 250 * static_cast<std::size_t>(round);
        std::string output;
        QElapsedTimer elapsed;
        elapsed.start();
        // The whole output is parsed again on each pass, so a line split between two reads is
        // counted once it is complete. The loop also ends after 60 seconds or when the child
        // stops, and the checks below then tell these cases from a full count.
        while (printedNumbers(output).size() < wanted && elapsed.elapsed() < 60000 &&
               child.state() == QProcess::Running) {
            child.waitForReadyRead(1000);
            output += child.readAllStandardOutput().toStdString();
        }
        child.kill();  // SIGKILL: no chance to tidy up
        ASSERT_TRUE(child.waitForFinished(10000));
        // Lines still in the pipe when the child was killed are acknowledged writes too. Without
        // this last read, lastAcknowledged could be too low and the limit of one further write
        // would fail wrongly.
        output += child.readAllStandardOutput().toStdString();
        // A killed process is reported as a crash. A normal exit would mean that the child gave up
        // earlier, for example because it could not open the bucket.
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the writer stopped by itself";

        const std::vector<long long> acknowledged = printedNumbers(output);
        ASSERT_GE(acknowledged.size(), wanted);
        // The child must print consecutive numbers beginning at first; the checks on the entries
        // k0 to k<lastAcknowledged> rest on that.
        for (std::size_t i = 0; i < acknowledged.size(); ++i) {
            ASSERT_EQ(acknowledged[i], first + static_cast<long long>(i));
        }
        const long long lastAcknowledged = acknowledged.back();
        // Looked at before the bucket is opened again, so it shows what the kill itself left in
        // the folder.
        if (fs::exists(files.compactionCopy)) {
            ++killsDuringCompaction;
        }

        // The box lives until the end of this round, which frees the bucket for the next child.
        auto box = Box::open(folder(), "history", key);
        const std::string* last = box->get("last");
        ASSERT_NE(last, nullptr);
        const long long lastWritten = std::stoll(*last);
        // The child can be killed after a write but before its line is printed, so the bucket may
        // be one number ahead of the output, never behind it.
        EXPECT_GE(lastWritten, lastAcknowledged);
        EXPECT_LE(lastWritten, lastAcknowledged + 1);
        for (long long n = 0; n <= lastAcknowledged; ++n) {
            const std::string* value = box->get("k" + std::to_string(n));
            ASSERT_NE(value, nullptr) << "acknowledged k" << n << " is lost";
            ASSERT_EQ(*value, std::to_string(n));
        }
        // Beyond the acknowledged ones, at most the write in progress.
        const std::string* pending = box->get("k" + std::to_string(lastAcknowledged + 1));
        // If the extra entry is there, "last" must name it. The reverse is not demanded: "last"
        // may be one ahead while the extra entry is absent.
        if (pending != nullptr) {
            EXPECT_EQ(*pending, std::to_string(lastAcknowledged + 1));
            EXPECT_EQ(lastWritten, lastAcknowledged + 1);
        }
        // k0 to kN are N + 1 entries and "last" is one more. With 299 as the last acknowledged
        // number that makes 301, or 302 when the write in progress also arrived.
        EXPECT_EQ(box->size(),
                  static_cast<std::size_t>(lastAcknowledged + 2) + (pending != nullptr ? 1 : 0))
            << "no entry was invented";
        // A pending entry has this same number, so the next child writes that key again instead of
        // adding another.
        first = lastAcknowledged + 1;
    }
    // Only recorded, not checked, because whether a kill hits a compaction depends on timing.
    RecordProperty("killsDuringCompaction", killsDuringCompaction);
}

TEST_F(BucketProcessTest, AnotherProcessCannotOpenABucketOpenHere) {
    const std::string key = testKey(4);
    const std::string keyText = BucketKeyProvider::encodeKey(key);
    const std::vector<std::string> openCommon = {"open", pathToUtf8(folder()), "common", keyText};

    auto box = Box::open(folder(), "common", key);
    const ChildResult refused = runChild(openCommon);
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_NE(refused.output.find("It was not possible initializing the local secure storage."),
              std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("is already open"), std::string::npos) << refused.output;

    // Destroying the box gives up the bucket. The same arguments then succeed, which shows that
    // the refusal came from the open box and not from the key or the folder.
    box.reset();
    const ChildResult opened = runChild(openCommon);
    EXPECT_EQ(opened.exitCode, 0);
    EXPECT_EQ(opened.output, "opened\n");
}

// The Secret Service is Linux's keyring over D-Bus; Windows keeps keys in its Credential Manager.
#ifdef __linux__
TEST_F(BucketProcessTest, WithoutASecretServiceNoBucketOpensAndNoKeyIsStored) {
    const fs::path base = tempDir() / "base";
    const fs::path home = tempDir() / "home";
    // The search at the end needs both roots to exist, since recursive_directory_iterator throws
    // on a missing folder. The child makes base itself when it writes its log there.
    fs::create_directories(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No socket exists at this path, so connecting to the session bus fails even on a machine that
    // has a keyring running.
    environment.insert("DBUS_SESSION_BUS_ADDRESS",
                       QString::fromStdString("unix:path=" + pathToUtf8(tempDir() / "no-bus")));
    // Home, data and configuration folders all lie under a folder searched below, so a store that
    // fell back to a plain file there would be found.
    environment.insert("HOME", pathToQString(home));
    environment.insert("XDG_DATA_HOME", pathToQString(home / "data"));
    environment.insert("XDG_CONFIG_HOME", pathToQString(home / "config"));
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");

    const ChildResult result = runChild({"keychain-open", pathToUtf8(base), "common"}, environment);
    EXPECT_EQ(result.exitCode, 3) << result.output;
    // The match stops at the opening bracket because the rest of the text depends on the system's
    // D-Bus and keyring libraries.
    EXPECT_NE(result.output.find("It was not possible initializing the local secure storage. "
                                 "There was an error initializing the keyList file: "
                                 "PlatformException("),
              std::string::npos)
        << result.output;

    const std::string log = readBytes(base / "logs" / "melvora_app.log");
    EXPECT_NE(log.find("] The protected secret storage could not be read ("), std::string::npos)
        << log;
    EXPECT_NE(log.find("[ERROR] "), std::string::npos) << log;
    EXPECT_NE(log.find("It was not possible initializing the local secure storage."),
              std::string::npos);

    // Nothing was written but the log: no key file, no bucket, no fallback store.
    std::string written;
    // Paths are gathered as text rather than counted, so that a failure names the unexpected
    // files.
    for (const fs::path& root : {base, home}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file() && entry.path().parent_path() != base / "logs") {
                written += pathToUtf8(entry.path()) + "\n";
            }
        }
    }
    EXPECT_EQ(written, "");
}
#endif

}  // namespace
}  // namespace melvora
