/*
 * Drives SecureStorage on a temporary folder with an in-memory secret store, then checks the
 * outcome by another route: reopening the bucket, opening its file directly as a Box with the
 * stored key, comparing file sizes or reading the log. An opening gets its key from a provider,
 * which asks the secret store first, then the legacy key file, and creates a key if neither has
 * one. The store belongs to the fixture and outlives each provider, so a reopened bucket finds its
 * key again. A bucket can be open only once at a time, so tests let go of one handle before they
 * open the next.
 */
#include <gtest/gtest.h>

#include <QUuid>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/secure_storage/box.hpp"
#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "melvora_core/helpers/secure_storage/keychain_secret_store.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "platform/error_text.hpp"
#include "platform/paths.hpp"
#include "platform/platform_exception.hpp"
#include "support/event_loop_test.hpp"
#include "support/in_memory_secret_store.hpp"
#include "tests/melvora_core/helpers/secure_storage/bucket_files.hpp"

#ifdef __linux__
#include <sys/resource.h>
#include <csignal>
#endif

namespace melvora {
namespace {

namespace fs = std::filesystem;
using testing::InMemorySecretStore;
using testing::readBytes;
using testing::testKey;
using testing::valueOf;
using testing::writeBytes;

const std::string secretName(BucketKeyProvider::secretName);

class SecureStorageTest : public testing::EventLoopTest {
protected:
    // The base fixture is set up first; the file logger then gives logLines and logHas something
    // to read.
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
    }

    fs::path folder() const { return tempDir() / "secure_storage"; }
    fs::path legacyKeyFile() const { return BucketKeyProvider::legacyKeyFileIn(tempDir()); }
    fs::path dataFile(const std::string& name) const { return BoxFiles::of(folder(), name).data; }

    // Each opening gets a new provider, so a key can pass from one opening to the next only
    // through the secret store or the legacy file, as after a restart of the program.
    std::shared_ptr<BucketKeyProvider> provider() {
        return std::make_shared<BucketKeyProvider>(secrets, legacyKeyFile());
    }
    // The bucket stays open as long as the returned pointer or a copy of it lives. A call whose
    // result is not kept, such as run(open()->get("token")), closes it at the end of the
    // statement.
    std::shared_ptr<SecureStorage> open(const std::string& name = "common") {
        return run(SecureStorage::instance(folder(), name, provider()));
    }
    // Opening that is expected to fail: the DeviceException it threw.
    DeviceException openFailure(const std::string& name = "common") {
        // An opening that succeeds ends in a runtime_error, which fails the test, because the
        // fatal gtest assertions cannot be used in a function that returns a value. Exceptions of
        // other types pass through and fail the test as well.
        try {
            open(name);
        } catch (const DeviceException& error) {
            return error;
        }
        throw std::runtime_error("the bucket opened");
    }
    // Throws if no key has been stored, so a test cannot go on with an empty key by mistake.
    std::string storedKey() {
        return BucketKeyProvider::decodeKey(secrets->secrets.at(secretName));
    }

    // The level must begin the line, while the text may stand anywhere in that same line. A level
    // and a text on two different lines do not count.
    bool logHas(const std::string& level, const std::string& text) const {
        const auto lines = logLines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind("[" + level + "]", 0) == 0 && line.find(text) != std::string::npos;
        });
    }

    // Tests may put another store here before opening, for example one that fails; provider()
    // hands on whichever is current at the time of the call.
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
};

TEST_F(SecureStorageTest, GetAllYieldsTheValuesInKeyOrder) {
    auto storage = open();
    EXPECT_TRUE(run(storage->getAll()).empty());
    run(storage->set("b", "value of b"));
    run(storage->set("a", "value of a"));
    run(storage->set("c", "value of c"));
    EXPECT_EQ(run(storage->getAll()),
              (std::vector<std::string>{"value of a", "value of b", "value of c"}));

    // U+FF21 sorts after U+1F600 by UTF-16 code units, though not by UTF-8 bytes.
    run(storage->set("\xef\xbc\xa1", "fullwidth A"));
    run(storage->set("\xf0\x9f\x98\x80", "emoji"));
    // In UTF-16 the emoji begins with the surrogate D83D, which is below FF21, so it comes first.
    // A byte comparison would set F0 against EF and turn the two round.
    EXPECT_EQ(run(storage->getAll()),
              (std::vector<std::string>{"value of a", "value of b", "value of c", "emoji",
                                        "fullwidth A"}));
}

TEST_F(SecureStorageTest, GetAllEntriesPairsEachKeyWithItsValueInKeyOrder) {
    auto storage = open();
    EXPECT_TRUE(run(storage->getAllEntries()).empty());
    // Two keys share one value, so a result that merged or looked up entries by value would show.
    run(storage->set("b", "same"));
    run(storage->set("a", "same"));
    run(storage->set("c", "other"));
    run(storage->deleteKey("b"));
    run(storage->set("\xef\xbc\xa1", "fullwidth A"));
    run(storage->set("\xf0\x9f\x98\x80", "emoji"));
    using Entries = std::vector<std::pair<std::string, std::string>>;
    const Entries expected{{"a", "same"},
                           {"c", "other"},
                           {"\xf0\x9f\x98\x80", "emoji"},
                           {"\xef\xbc\xa1", "fullwidth A"}};
    EXPECT_EQ(run(storage->getAllEntries()), expected);
    // The second comparison reads the entries back from the file, so order, pairing and the
    // deletion of "b" must all survive a reopening.
    storage.reset();
    EXPECT_EQ(run(open()->getAllEntries()), expected);
}

TEST_F(SecureStorageTest, AValueSetIsReadBackAndSurvivesReopening) {
    auto storage = open();
    run(storage->set("token", "abc"));
    // Setting the same key again replaces its value, and after reopening the later of the two
    // writes must win.
    run(storage->set("token", "def"));
    EXPECT_EQ(run(storage->get("token")), "def");
    storage.reset();
    EXPECT_EQ(run(open()->get("token")), "def");
    EXPECT_TRUE(logLines().empty());
}

TEST_F(SecureStorageTest, GetOfAMissingKeyThrowsNotFoundWithoutALogLine) {
    auto storage = open();
    try {
        run(storage->get("never set"));
        FAIL() << "no exception";
    } catch (const LocalRequestException& error) {
        EXPECT_EQ(error.issue(), LocalRequestExceptionIssue::notFound);
        EXPECT_EQ(error.message(),
                  "It was not possible retrieving the value from the local storage");
    }
    // A missing key is an ordinary answer for the caller to handle, so unlike a failed write it
    // leaves no warning in the log.
    EXPECT_TRUE(logLines().empty());
}

TEST_F(SecureStorageTest, DeleteValueRemovesEveryEntryHoldingExactlyThatText) {
    auto storage = open();
    run(storage->set("a", "x"));
    run(storage->set("b", "y"));
    run(storage->set("c", "x"));
    // Differs from "x" only by the space at its end, so it must survive a deletion that compares
    // whole values exactly.
    run(storage->set("d", "x "));

    // Changes are appended to the data file, so an unchanged size shows that a deletion with no
    // match wrote nothing.
    const auto before = fs::file_size(dataFile("common"));
    run(storage->deleteValue("nobody holds this"));
    EXPECT_EQ(fs::file_size(dataFile("common")), before) << "nothing written";

    run(storage->deleteValue("x"));
    EXPECT_EQ(run(storage->getAll()), (std::vector<std::string>{"y", "x "}));
    storage.reset();
    EXPECT_EQ(run(open()->getAll()), (std::vector<std::string>{"y", "x "}));
}

TEST_F(SecureStorageTest, DeleteKeyOfAMissingKeySucceedsAndWritesNothing) {
    auto storage = open();
    run(storage->set("a", "1"));
    const auto before = fs::file_size(dataFile("common"));
    EXPECT_NO_THROW(run(storage->deleteKey("missing")));
    // Deleting a missing key adds no record of the deletion, so repeated calls cannot make the
    // file grow.
    EXPECT_EQ(fs::file_size(dataFile("common")), before);

    run(storage->deleteKey("a"));
    EXPECT_THROW(run(storage->get("a")), LocalRequestException);
    storage.reset();
    EXPECT_TRUE(run(open()->getAll()).empty());
}

TEST_F(SecureStorageTest, ClearRemovesEveryEntry) {
    auto storage = open();
    run(storage->set("a", "1"));
    run(storage->set("b", "2"));
    run(storage->clear());
    EXPECT_TRUE(run(storage->getAll()).empty());
    // Clearing empties the file itself instead of appending one deletion for each entry.
    EXPECT_EQ(fs::file_size(dataFile("common")), 0u);
}

TEST_F(SecureStorageTest, ReplaceAllSwapsTheWholeContentOrKeepsTheOldOne) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    auto storage = open();
    run(storage->set("a", "1"));
    run(storage->set("b", "2"));
    // The three cases are covered at once: "a" is dropped, "b" gets a new value and "c" is added.
    // The entries are passed out of order, yet are read back sorted by key.
    run(storage->replaceAll({{"c", "3"}, {"b", "new 2"}}));
    const Entries replaced{{"b", "new 2"}, {"c", "3"}};
    EXPECT_EQ(run(storage->getAllEntries()), replaced);
    EXPECT_THROW(run(storage->get("a")), LocalRequestException);

    try {
        // The key of 256 characters is refused. The valid "d" before it must not be kept either,
        // since the replacement counts as a whole or not at all.
        run(storage->replaceAll({{"d", "4"}, {std::string(256, 'k'), "too long"}}));
        FAIL() << "the replacement succeeded";
    } catch (const LocalRequestException& error) {
        EXPECT_EQ(error.issue(), LocalRequestExceptionIssue::notReady);
        EXPECT_EQ(error.message(), "It was not possible setting the value in the local storage");
    }
    EXPECT_TRUE(logHas("WARNING", "It was not possible setting the value in the local storage"));
    EXPECT_EQ(run(storage->getAllEntries()), replaced);
    // The reopening shows that the refused replacement left nothing in the file, not just nothing
    // in memory.
    storage.reset();
    EXPECT_EQ(run(open()->getAllEntries()), replaced);
}

TEST_F(SecureStorageTest, ANewInstallationCreatesOneKeyForAllFiveBuckets) {
    const std::vector<std::string> names = {"common", "session", "mix", "events", "history"};
    for (const auto& name : names) {
        // The handle is dropped at the end of the statement, and the next bucket is opened with a
        // new provider. The key for buckets two to five must therefore come from the secret store.
        run(open(name)->set("bucket", name));
    }
    ASSERT_EQ(secrets->writes, 1) << "one key, created by the first bucket";
    const std::string text = secrets->secrets.at(secretName);
    // 32 key bytes make ten groups of three, which give 40 characters, and two bytes left over,
    // which give three characters and one '='. That is 44 in all, with the '=' at the end.
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
        std::string::npos);
    EXPECT_EQ(text.back(), '=');
    EXPECT_FALSE(fs::exists(legacyKeyFile())) << "the key is never written in the clear";

    for (const auto& name : names) {
        // Opening the file directly with the stored key proves that the bucket was written with
        // that key and not with one of its own.
        auto box = Box::open(folder(), name, storedKey());
        ASSERT_NE(box->get("bucket"), nullptr) << name;
        EXPECT_EQ(*box->get("bucket"), name);
    }
}

TEST_F(SecureStorageTest, BucketsOpenedAtTheSameTimeShareOneNewKey) {
    // Answers that come on a later turn of the event loop leave a gap between asking for the key
    // and getting it. Both openings fall into that gap, so each could find no key and create its
    // own if the provider did not join them.
    secrets = std::make_shared<InMemorySecretStore>(InMemorySecretStore::Answer::onNextLoopTurn);
    auto openTwo = [](fs::path folder, std::shared_ptr<BucketKeyProvider> keys)
        -> QCoro::Task<std::vector<std::shared_ptr<SecureStorage>>> {
        // A QCoro task starts running when it is created, so both openings are under way before
        // the first co_await. Awaiting each one directly would run them one after the other and
        // test nothing.
        auto first = SecureStorage::instance(folder, "common", keys);
        auto second = SecureStorage::instance(folder, "session", keys);
        std::vector<std::shared_ptr<SecureStorage>> opened;
        opened.push_back(co_await std::move(first));
        opened.push_back(co_await std::move(second));
        co_return opened;
    };
    auto opened = run(openTwo(folder(), provider()));
    run(opened[0]->set("k", "common value"));
    run(opened[1]->set("k", "session value"));
    // Closes both buckets, as Box::open below would otherwise find them already open.
    opened.clear();

    EXPECT_EQ(secrets->writes, 1);
    EXPECT_EQ(valueOf(*Box::open(folder(), "common", storedKey()), "k"), "common value");
    EXPECT_EQ(valueOf(*Box::open(folder(), "session", storedKey()), "k"), "session value");
}

TEST_F(SecureStorageTest, TheLegacyKeyFileIsUsedAndCopiedIntoProtectedStorage) {
    const std::string key = testKey(7);
    // The box is a temporary and is closed again at the end of this statement, so the storage can
    // open the bucket below.
    Box::open(folder(), "common", key)->put("token", "from an older installation");
    const std::string text = BucketKeyProvider::encodeKey(key);
    writeBytes(legacyKeyFile(), text);
    // Kept so that the test notices a rewrite of the key file even when the text stays the same.
    const auto written = fs::last_write_time(legacyKeyFile());

    EXPECT_EQ(run(open("common")->get("token")), "from an older installation");
    EXPECT_EQ(secrets->secrets.at(secretName), text);
    EXPECT_EQ(readBytes(legacyKeyFile()), text);
    EXPECT_EQ(fs::last_write_time(legacyKeyFile()), written);

    // From now on the protected copy serves, with or without the file.
    fs::remove(legacyKeyFile());
    // With the file gone, only the copy in the secret store can supply the key. The count of
    // writes stays at 1, so no new key was made, and the bucket opens with the old one.
    run(open("session")->set("k", "v"));
    EXPECT_EQ(secrets->writes, 1);
    EXPECT_EQ(valueOf(*Box::open(folder(), "session", key), "k"), "v");
}

TEST_F(SecureStorageTest, TheProtectedKeyWinsOverTheLegacyFile) {
    secrets->secrets[secretName] = BucketKeyProvider::encodeKey(testKey(1));
    writeBytes(legacyKeyFile(), BucketKeyProvider::encodeKey(testKey(2)));
    run(open()->set("k", "v"));
    // Nothing is stored, as the secret store already has a key, and the differing key in the file
    // is neither used nor copied over it.
    EXPECT_EQ(secrets->writes, 0);
    EXPECT_EQ(valueOf(*Box::open(folder(), "common", testKey(1)), "k"), "v");
}

TEST_F(SecureStorageTest, AnEmptyLegacyFileIsIgnored) {
    // A file without any key text counts as no file: a new key is created and stored, and the file
    // keeps its content.
    for (const std::string& text : std::vector<std::string>{"", " \r\n"}) {
        // Each round starts as a new installation. The bucket goes as well, since it was written
        // with the key of the round before.
        secrets->secrets.clear();
        secrets->writes = 0;
        fs::remove_all(folder());
        writeBytes(legacyKeyFile(), text);
        run(open()->set("k", "v"));
        EXPECT_EQ(secrets->writes, 1);
        EXPECT_EQ(readBytes(legacyKeyFile()), text);
        EXPECT_EQ(storedKey().size(), 32u);
    }
}

TEST_F(SecureStorageTest, TheLegacyKeyTextIsReadWithoutSurroundingWhiteSpace) {
    const std::string key = testKey(5);
    const std::string text = BucketKeyProvider::encodeKey(key);
    Box::open(folder(), "common", key)->put("token", "kept");
    for (const std::string& file :
         std::vector<std::string>{text + "\n", text + "\r\n", " \t" + text + " \r\n\n"}) {
        SCOPED_TRACE(file);
        // The protected copy wins over the file, so without this the second and third forms of the
        // text would never be read.
        secrets->secrets.clear();
        writeBytes(legacyKeyFile(), file);
        EXPECT_EQ(run(open()->get("token")), "kept");
        EXPECT_EQ(secrets->secrets.at(secretName), text) << "stored without the white space";
        EXPECT_EQ(readBytes(legacyKeyFile()), file);
    }
}

// One unusable key text and the place it is put. The cause is the part of the error after the
// fixed words about the keyList file.
struct DamagedKeyCase {
    const char* name;
    bool inLegacyFile;  // else in the protected storage
    std::string text;
    const char* cause;
};

// Gtest finds this function through the parameter's type and prints the name in its messages,
// instead of the raw bytes of the struct.
void PrintTo(const DamagedKeyCase& c, std::ostream* out) {
    *out << c.name;
}

class SecureStorageDamagedKeyTest : public SecureStorageTest,
                                    public ::testing::WithParamInterface<DamagedKeyCase> {};

TEST_P(SecureStorageDamagedKeyTest, ADamagedKeyTextFailsTheOpening) {
    const DamagedKeyCase& c = GetParam();
    if (c.inLegacyFile) {
        writeBytes(legacyKeyFile(), c.text);
    } else {
        secrets->secrets[secretName] = c.text;
    }
    const DeviceException error = openFailure();
    EXPECT_EQ(error.message(), "It was not possible initializing the local secure storage.");
    EXPECT_EQ(errorText(error.error()),
              std::string("There was an error initializing the keyList file: ") + c.cause);
    EXPECT_TRUE(logHas("ERROR",
                       "It was not possible initializing the local secure storage. There was an "
                       "error initializing the keyList file: " +
                           std::string(c.cause)))
        << logText();
    // The key is checked before the bucket is touched, so a damaged key does not leave a new file
    // behind.
    EXPECT_FALSE(fs::exists(dataFile("common")));
    if (c.inLegacyFile) {
        // Copying it would make the damage lasting, because the protected key wins over the file
        // from then on. The file itself is left alone, so its content is not lost.
        EXPECT_TRUE(secrets->secrets.empty()) << "a damaged key is not copied";
        EXPECT_EQ(readBytes(legacyKeyFile()), c.text);
    }
}

// The first 40 characters hold 30 key bytes and "AA==" adds one, so this is well-formed base64
// with the usual 44 characters and fails only by its decoded length of 31.
const std::string key31 = BucketKeyProvider::encodeKey(testKey()).substr(0, 40) + "AA==";

// The cases separate the two checks, alphabet and length. The 42 plus signs make a text of the
// usual 44 characters, but '+' belongs to the standard alphabet, where the URL-safe one has '-'.
// "AAAA" is valid and decodes to 3 bytes. The inner space shows that only white space around the
// text is forgiven. The case names become the test names.
INSTANTIATE_TEST_SUITE_P(
    , SecureStorageDamagedKeyTest,
    ::testing::Values(DamagedKeyCase{"LegacyNotBase64", true, "not a key!",
                                     "The key text is not URL-safe base64"},
                      DamagedKeyCase{"LegacyStandardAlphabet", true, std::string(42, '+') + "==",
                                     "The key text is not URL-safe base64"},
                      DamagedKeyCase{"LegacyTooShort", true, "AAAA",
                                     "The key text decodes to 3 bytes instead of 32"},
                      DamagedKeyCase{"LegacyWithInnerSpace", true,
                                     BucketKeyProvider::encodeKey(testKey()).insert(20, " "),
                                     "The key text is not URL-safe base64"},
                      DamagedKeyCase{"StoredTruncated", false, key31,
                                     "The key text decodes to 31 bytes instead of 32"},
                      DamagedKeyCase{"StoredGarbage", false, "%%%%",
                                     "The key text is not URL-safe base64"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecureStorageTest, WithoutProtectedStorageNoBucketOpensAndNoKeyIsWritten) {
    struct Case {
        // Also the word that the expected log line contains: "could not be read" or "could not be
        // written".
        const char* name;
        bool readFails;
    };
    // When reading fails, it is unknown whether a key exists, so none may be created. When only
    // writing fails, a new key could not be found again at the next start, and a bucket made with
    // it would be unreadable.
    for (const Case c : {Case{"read", true}, Case{"written", false}}) {
        SCOPED_TRACE(c.name);
        const auto failure = std::make_exception_ptr(PlatformException(
            "NoBackendAvailable", "Cannot autolaunch D-Bus without X11 $DISPLAY"));
        // A new store for each case, so the failure set for the first does not also affect the
        // second.
        secrets = std::make_shared<InMemorySecretStore>();
        (c.readFails ? secrets->readFailure : secrets->writeFailure) = failure;

        const DeviceException error = openFailure();
        // The exception is built without details, which is why its text ends in a comma, a space
        // and the bracket.
        EXPECT_EQ(errorText(error.error()),
                  "There was an error initializing the keyList file: "
                  "PlatformException(NoBackendAvailable, Cannot autolaunch D-Bus without X11 "
                  "$DISPLAY, )");
        EXPECT_TRUE(logHas("WARNING", std::string("The protected secret storage could not be ") +
                                          c.name +
                                          " (NoBackendAvailable): Cannot autolaunch D-Bus"));
        EXPECT_TRUE(logHas("ERROR", "It was not possible initializing the local secure storage."));
        EXPECT_FALSE(fs::exists(dataFile("common"))) << "no bucket with a key that is not kept";
        EXPECT_FALSE(fs::exists(legacyKeyFile()));
        EXPECT_TRUE(secrets->secrets.empty());
    }
}

TEST_F(SecureStorageTest, ASecondOpeningOfAnOpenBucketFails) {
    auto first = open("common");
    const DeviceException error = openFailure("common");
    EXPECT_EQ(error.message(), "It was not possible initializing the local secure storage.");
    EXPECT_NE(errorText(error.error()).find("is already open"), std::string::npos);
    // The failed attempt must not harm the first opening's hold, and once that is released the
    // bucket opens normally.
    first.reset();
    EXPECT_NO_THROW(open("common"));
}

TEST_F(SecureStorageTest, TheCauseOfAFailedOpeningIsLoggedAfterTheFixedText) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string cause;
    };
    // Keeps the bucket open for the first case and is emptied after each one. It is declared
    // before the cases because their functions refer to it.
    std::shared_ptr<SecureStorage> holder;
    const std::vector<Case> cases = {
        {"held by another opening", [&] { holder = open("common"); },
         "The bucket \"common\" in " + pathToUtf8(folder()) + " is already open"},
        {"damaged key", [&] { secrets->secrets[secretName] = "%%%%"; },
         "There was an error initializing the keyList file: The key text is not URL-safe base64"},
        {"folder that is a file",
         [&] {
             // The folder is left from the earlier openings and has to go before a file can take
             // its name. Here only the path is expected in the cause, since the rest of the text
             // comes from the system.
             fs::remove_all(folder());
             writeBytes(folder(), "not a folder");
         },
         pathToUtf8(folder())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case so that the log afterwards holds the lines of this opening
        // alone, and the count of exactly one line has a meaning.
        fs::remove(tempDir() / "logs" / "melvora_app.log");
        c.prepare();
        const DeviceException error = openFailure();
        const auto lines = logLines();
        ASSERT_EQ(lines.size(), 1u) << logText();
        EXPECT_TRUE(lines[0].rfind("[ERROR] ", 0) == 0) << lines[0];
        EXPECT_NE(lines[0].find("] It was not possible initializing the local secure storage. " +
                                errorText(error.error())),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find(c.cause), std::string::npos) << lines[0];
        // Undoes what the case prepared, so the next one fails for its own reason and not because
        // of a held bucket or a damaged key.
        holder.reset();
        secrets->secrets.clear();
    }
}

#ifdef __linux__
// Makes writes beyond `limit` bytes of any file fail (EFBIG) while it lives.
class FileSizeLimit {
public:
    // The limit holds for the whole process, so it also applies to the log file and not only to
    // the bucket under test.
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write returns an error that the storage can handle.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = previous_;
        // Only the soft limit is lowered. A process without special rights can raise it again up
        // to the hard limit, which the destructor relies on.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        // The limit is lifted before the signal handler is put back, so no write can meet the low
        // limit with the default handler in force.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would restore the limit a second time, possibly while the original is still meant to
    // hold it down.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(SecureStorageTest, AFailedWriteKeepsTheEarlierValueAndTheFileWhole) {
    auto storage = open();
    // A large first value keeps the data file longer than the log file, whose writes must
    // stay below the limit.
    run(storage->set("big", std::string(100000, 'b')));
    run(storage->set("a", "1"));
    // The length with both values in place, which the file must have again after the failed
    // writes.
    const auto size = fs::file_size(dataFile("common"));
    {
        FileSizeLimit limit(size + 20);  // room for part of the next frame only
        try {
            run(storage->set("a", "2"));
            FAIL() << "the write succeeded";
        } catch (const LocalRequestException& error) {
            EXPECT_EQ(error.issue(), LocalRequestExceptionIssue::notReady);
            EXPECT_EQ(error.message(),
                      "It was not possible setting the value in the local storage");
        }
        // A second failure in a row must leave no trace either: the key stays absent and the size
        // checked below still matches.
        EXPECT_THROW(run(storage->set("new", "x")), LocalRequestException);
    }
    EXPECT_TRUE(logHas("WARNING", "It was not possible setting the value in the local storage"));
    EXPECT_EQ(run(storage->get("a")), "1");
    EXPECT_THROW(run(storage->get("new")), LocalRequestException);
    EXPECT_EQ(fs::file_size(dataFile("common")), size) << "the partial frame is removed";

    // Writing must work again once the limit is gone. The new frame has to follow directly on the
    // last whole one, so that the reopening reads both "a" and "c".
    run(storage->set("c", "3"));
    storage.reset();
    auto reopened = open();
    EXPECT_EQ(run(reopened->get("a")), "1");
    EXPECT_EQ(run(reopened->get("c")), "3");
    EXPECT_THROW(run(reopened->get("new")), LocalRequestException);
}
#endif

TEST_F(SecureStorageTest, TheSystemKeyringKeepsOneKeyAcrossProviders) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "No D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is unset), so no "
                        "secret service: run under scripts/with-keyring";
    }
    // A service name of its own, so a developer's real keyring is never touched.
    const std::string service =
        "MelvoraTest-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    auto firstStore = std::make_shared<KeychainSecretStore>(service);
    auto first = std::make_shared<BucketKeyProvider>(firstStore, legacyKeyFile());
    const std::string created = run(first->obtainKey(), Advance::never, std::chrono::seconds(30));
    ASSERT_EQ(created.size(), 32u);

    // The second store and provider share nothing with the first pair but the service name and the
    // path of a key file that is never created. An equal key can therefore only have come from the
    // keyring.
    auto secondStore = std::make_shared<KeychainSecretStore>(service);
    auto second = std::make_shared<BucketKeyProvider>(secondStore, legacyKeyFile());
    EXPECT_EQ(run(second->obtainKey(), Advance::never, std::chrono::seconds(30)), created);
    EXPECT_EQ(run(secondStore->read(secretName)), BucketKeyProvider::encodeKey(created));
    EXPECT_FALSE(fs::exists(legacyKeyFile()));

    // Takes the test's entry out of the keyring again. Reading a missing secret then gives an
    // empty optional rather than an exception.
    run(secondStore->remove(secretName));
    EXPECT_EQ(run(secondStore->read(secretName)), std::nullopt);
}

}  // namespace
}  // namespace melvora
