/*
 * Pins down how a box stores text entries in its bucket file, byte by byte, and what it does when
 * that file is damaged, locked, or hit by a failing file operation. Files reach the tests in two
 * ways: written through a box, or put together by hand from frames and read back by one. The usual
 * path is to change a box, close it, look at the raw bytes and the logged warnings, then open it
 * again and compare the entries. Every test that reopens a bucket must first let go of the earlier
 * box, since an open box holds the bucket's lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "melvora_core/helpers/secure_storage/box.hpp"
#include "platform/paths.hpp"
#include "support/event_loop_test.hpp"
#include "tests/melvora_core/helpers/secure_storage/bucket_files.hpp"

namespace melvora {
namespace {

namespace fs = std::filesystem;
using testing::checkedFrame;
using testing::handFrame;
using testing::le32;
using testing::readBytes;
using testing::testKey;
using testing::valueOf;
using testing::writeBytes;

// Makes the box's file operations fail where `fails` says so, while it lives and is active.
class FileFault {
public:
    using Rule = std::function<bool(BoxFileOperation, const fs::path&)>;

    // The hook captures `this` and runs on later box operations, so the object has to stay at one
    // address while it is installed; that is why copying is deleted.
    explicit FileFault(Rule fails) : fails_(std::move(fails)) {
        setBoxFileFault([this](BoxFileOperation operation, const fs::path& path) {
            if (active && fails_(operation, path)) {
                // Counted just before the throw, so `fired` is the number of injected failures and
                // leaves out calls that matched while `active` was off.
                ++fired;
                // A system_error is what a real disk error would raise, and the fixed words
                // "injected failure" let the tests find the cause again inside a logged warning.
                throw std::system_error(EIO, std::generic_category(),
                                        "injected failure of " + pathToUtf8(path));
            }
        });
    }
    // Installs an empty function, which removes the hook whatever it was. Two of these objects
    // alive at once would therefore not nest: the end of either one removes the hook of both.
    ~FileFault() { setBoxFileFault({}); }
    FileFault(const FileFault&) = delete;
    FileFault& operator=(const FileFault&) = delete;

    // Turned off to let operations through in the middle of a test without ending the object, so
    // that `fired` can still be read.
    bool active = true;
    int fired = 0;

private:
    Rule fails_;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class BoxTest : public testing::EventLoopTest {
protected:
    // The logger is switched on before a test opens a box, because warnings() picks its lines out
    // of what has been logged by then.
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
    }

    // Returns the warnings logged so far in the test, oldest first. Nothing is reset between
    // calls, so a test that expects one more warning after an earlier one checks for a size of 2.
    std::vector<std::string> warnings() const {
        std::vector<std::string> lines = logLines();
        // Searching backwards from position 0 can only match at the start of the line, so this
        // keeps lines that begin with the tag and drops those that merely mention it.
        std::erase_if(lines,
                      [](const std::string& line) { return line.rfind("[WARNING]", 0) != 0; });
        return lines;
    }

    // Overwrites `key` with "v<first>" ... "v<last>", each value fitting one 16-byte block.
    static void overwrite(Box& box, const std::string& key, int first, int last) {
        // Both ends are included: 1 to 61 makes 61 puts. If the key already exists, each put
        // supersedes one entry, so the number of puts is also the growth of supersededCount()
        // until a compaction resets it.
        for (int i = first; i <= last; ++i) {
            box.put(key, "v" + std::to_string(i));
        }
    }

    fs::path folder() const { return tempDir() / "secure_storage"; }
    BoxFiles files(const std::string& name = "common") const {
        return BoxFiles::of(folder(), name);
    }
    // The returned pointer owns the open bucket. Used as a temporary, as in `open()->values()`, it
    // closes at the end of the statement; held in a variable, it must be reset before the same
    // bucket can be opened again.
    std::unique_ptr<Box> open(const std::string& name = "common",
                              const std::string& key = testKey()) {
        return Box::open(folder(), name, key);
    }
    std::string fileBytes(const std::string& name = "common") const {
        return readBytes(files(name).data);
    }
    // Replaces the whole data file behind the box's back, so no box should have the bucket open.
    // The folder is created first because some tests write a file before any box has existed.
    void writeFile(const std::string& bytes, const std::string& name = "common") {
        fs::create_directories(folder());
        writeBytes(files(name).data, bytes);
    }

    // The keys of the frames of a file, in file order (empty for a deletion's value).
    static std::vector<std::string> frameKeys(const std::string& bytes) {
        std::vector<std::string> keys;
        // Each frame begins with its own total length, so adding that length leads to the next
        // frame. The bytes must be whole frames from start to end; deletion frames are listed like
        // any others.
        for (std::size_t at = 0; at < bytes.size(); at += le32(bytes, at)) {
            // Byte 4 is the key type, byte 5 the key length and the key starts at byte 6. The cast
            // keeps lengths from 128 to 255 from turning negative where char is signed.
            keys.push_back(bytes.substr(at + 6, static_cast<unsigned char>(bytes[at + 5])));
        }
        return keys;
    }
};

// Fixes the frame layout that the sizes in the other tests rest on: 4 bytes of length, 1 of key
// type, 1 of key length, the key, a 16-byte initialisation vector, the encrypted value and a
// 4-byte CRC. Here that is 4 + 1 + 1 + 5 + 16 + 16 + 4 = 47; with a one-byte key it is 43.
TEST_F(BoxTest, AFiveByteKeyWithAThreeByteValueIsOneFrameOf47Bytes) {
    const std::string key = testKey();
    open()->put("abcde", "xyz");

    const std::string frame = fileBytes();
    // Asserted rather than expected, because the fixed offsets below would read past the end of a
    // shorter frame.
    ASSERT_EQ(frame.size(), 47u);
    EXPECT_EQ(le32(frame, 0), 47u);
    EXPECT_EQ(frame[4], '\x01') << "text key";
    EXPECT_EQ(frame[5], '\x05');
    EXPECT_EQ(frame.substr(6, 5), "abcde");
    const std::string iv = frame.substr(11, 16);
    const std::string plain = testing::aes256Cbc(false, key, iv, frame.substr(27, 16));
    // The serialised value is a type byte 4, the text length as four little-endian bytes and the
    // text, 8 bytes in all. The explicit length 8 is needed because the literal contains zero
    // bytes.
    EXPECT_EQ(plain, std::string("\x04\x03\x00\x00\x00xyz", 8));
    // The CRC depends on the key and covers everything in front of it, the length field included.
    // This is what makes a changed length or a different key show up as a failed check.
    EXPECT_EQ(le32(frame, 43), testing::frameCrc(key, frame.substr(0, 43)));

    // The padding is PKCS#7: eight bytes of 8 after the eight serialised bytes.
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // With padding handling off, the decrypted block comes out with its padding bytes still in
    // place, so they can be compared.
    EVP_CIPHER_CTX_set_padding(context, 0);
    // Larger than the single 16-byte block, since EVP_DecryptUpdate may in general write up to one
    // block more than its input.
    unsigned char raw[32];
    int written = 0;
    EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    EVP_DecryptUpdate(context, raw, &written,
                      reinterpret_cast<const unsigned char*>(frame.data() + 27), 16);
    EVP_CIPHER_CTX_free(context);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw) + 8, 8), std::string(8, '\x08'));
}

// The two puts are identical, so the vector is what can differ between the frames. It also shows
// that writing an unchanged value still appends a frame: 2 * 47 = 94 bytes.
TEST_F(BoxTest, EveryFrameHasItsOwnRandomInitialisationVector) {
    auto box = open();
    box->put("abcde", "xyz");
    box->put("abcde", "xyz");
    const std::string bytes = fileBytes();
    ASSERT_EQ(bytes.size(), 94u);
    EXPECT_NE(bytes.substr(11, 16), bytes.substr(47 + 11, 16));
}

TEST_F(BoxTest, ReadsFramesWrittenByAnotherWriter) {
    const std::string key = testKey();
    // "a" is replaced by its second frame, "b" is removed by a frame without a value, and "c" has
    // an empty text, which is a value and not a deletion. The last entry has non-ASCII text and a
    // value longer than one cipher block.
    writeFile(handFrame(key, "a", "1") + handFrame(key, "b", "2") + handFrame(key, "a", "3") +
              handFrame(key, "b", std::nullopt) + handFrame(key, "c", "") +
              handFrame(key, "\xc3\xa9t\xc3\xa9", "\xc3\xbc" + std::string(40, 'x')));
    auto box = open();
    ASSERT_NE(box->get("a"), nullptr);
    EXPECT_EQ(*box->get("a"), "3");
    EXPECT_EQ(box->get("b"), nullptr);
    ASSERT_NE(box->get("c"), nullptr);
    EXPECT_EQ(*box->get("c"), "");
    // values() follows key order, not file order. The last key starts with U+00E9, which is above
    // "c", so its value comes third.
    EXPECT_EQ(box->values(),
              (std::vector<std::string>{"3", "", "\xc3\xbc" + std::string(40, 'x')}));
    EXPECT_EQ(box->supersededCount(), 2u) << "a replaced once, b removed once";
}

struct FrameOrderCase {
    const char* name;
    // Key and value of each frame in file order; no value is a deletion.
    std::vector<std::pair<std::string, std::optional<std::string>>> frames;
};

class BoxFrameOrderTest : public BoxTest, public ::testing::WithParamInterface<FrameOrderCase> {};

// Replays the frames on a std::map next to the box and compares the two. The map sorts by bytes,
// which agrees with the box's key order here because the keys are plain ASCII.
TEST_P(BoxFrameOrderTest, OpeningKeepsTheLastFrameOfEachKeyWhateverTheOrderOfTheKeys) {
    const std::string key = testKey();
    std::string file;
    std::map<std::string, std::string> expected;
    std::size_t superseded = 0;
    for (const auto& [name, value] : GetParam().frames) {
        file += handFrame(key, name, value);
        const bool held = expected.count(name) != 0;
        // A frame supersedes an entry only if its key is held at that moment, whether it replaces
        // or deletes it. "Ascending" gives 3 this way: "c" replaced, then "a" and "d" removed.
        superseded += held ? 1 : 0;
        if (value) {
            expected[name] = *value;
        } else {
            expected.erase(name);
        }
    }
    writeFile(file);
    auto box = open();
    EXPECT_EQ(box->textEntries(),
              (std::vector<std::pair<std::string, std::string>>(expected.begin(), expected.end())));
    EXPECT_EQ(box->supersededCount(), superseded);
}

// The cases bring in keys in rising, falling and mixed order, so that new keys have to be placed
// at the end, at the front and in between. "key-20" must land between "key-1" and "key-3", and in
// the last case the deletions find nothing to remove, so no entry counts as superseded.
INSTANTIATE_TEST_SUITE_P(, BoxFrameOrderTest,
                         ::testing::Values(FrameOrderCase{"Ascending",
                                                          {{"a", "1"},
                                                           {"b", "2"},
                                                           {"c", "3"},
                                                           {"c", "4"},
                                                           {"a", std::nullopt},
                                                           {"d", "5"},
                                                           {"d", std::nullopt},
                                                           {"e", "6"}}},
                                           FrameOrderCase{"Descending",
                                                          {{"e", "1"},
                                                           {"c", "2"},
                                                           {"a", "3"},
                                                           {"a", "4"},
                                                           {"e", std::nullopt},
                                                           {"b", "5"},
                                                           {"a", std::nullopt}}},
                                           FrameOrderCase{"Interleaved",
                                                          {{"key-2", "1"},
                                                           {"key-4", "2"},
                                                           {"key-1", "3"},
                                                           {"key-3", "4"},
                                                           {"key-4", "5"},
                                                           {"key-2", std::nullopt},
                                                           {"key-5", "6"},
                                                           {"key-1", "7"},
                                                           {"key-20", "8"},
                                                           {"key-5", "9"}}},
                                           FrameOrderCase{"DeletionsOfMissingKeys",
                                                          {{"b", std::nullopt},
                                                           {"b", "1"},
                                                           {"c", std::nullopt},
                                                           {"a", "2"},
                                                           {"z", std::nullopt}}}),
                         [](const ::testing::TestParamInfo<FrameOrderCase>& info) {
                             return info.param.name;
                         });

// The trailing 0 passed to handFrame is the key type of an integer key, whose four bytes hold the
// number. The frames are written as 7 then 2, so the expected order shows that integers are sorted
// by value and placed ahead of texts.
TEST_F(BoxTest, IntegerKeysAreReadAndComeBeforeTextKeys) {
    const std::string key = testKey();
    writeFile(handFrame(key, "a", "text") +
              handFrame(key, testing::le32Bytes(7), "seven", std::string(16, 'i'), 0) +
              handFrame(key, testing::le32Bytes(2), "two", std::string(16, 'j'), 0));
    auto box = open();
    EXPECT_EQ(box->values(), (std::vector<std::string>{"two", "seven", "text"}));
    // The key is looked up by its value and handed back as the box holds it. The deletion frame
    // must carry the integer key type too, or "seven" would come back on reopening.
    box->remove(box->keysHolding("seven").at(0));
    box.reset();
    EXPECT_EQ(open()->values(), (std::vector<std::string>{"two", "text"}));
}

// The first box closes at the end of the inner block, which releases the lock before the second
// opening. A put appends and leaves the earlier frame in place; the reader settles which one
// counts.
TEST_F(BoxTest, TwoWritesOfOneKeyLeaveTwoFramesAndTheLaterWinsAfterReopening) {
    {
        auto box = open();
        box->put("token", "first");
        box->put("token", "second");
    }
    EXPECT_EQ(frameKeys(fileBytes()), (std::vector<std::string>{"token", "token"}));
    auto box = open();
    ASSERT_NE(box->get("token"), nullptr);
    EXPECT_EQ(*box->get("token"), "second");
}

TEST_F(BoxTest, TheSixtyFirstOverwriteCompactsTheFileToOneFrame) {
    auto box = open();
    box->put("abcde", "v00");
    for (int i = 1; i <= 60; ++i) {
        // Adding 100 and dropping the first digit pads to two digits: 1 becomes "101", then "01",
        // so the value is "v01".
        box->put("abcde", "v" + std::to_string(100 + i).substr(1));
    }
    // One first write and 60 overwrites leave 61 frames. 60 superseded entries are still
    // tolerated; the next one sets off the compaction.
    EXPECT_EQ(fileBytes().size(), 61u * 47u);
    EXPECT_EQ(box->supersededCount(), 60u);

    box->put("abcde", "v61");
    EXPECT_EQ(fileBytes().size(), 47u);
    EXPECT_EQ(box->supersededCount(), 0u);
    EXPECT_FALSE(fs::exists(files().compactionCopy));

    // Checks that the box writes to the compacted file from here on: a frame sent to the old file
    // or a stale offset would be missing after reopening.
    box->put("other", "after");  // written behind the compacted frame
    box.reset();
    box = open();
    EXPECT_EQ(box->values(), (std::vector<std::string>{"v61", "after"}));
}

TEST_F(BoxTest, CompactionKeepsTheLiveFramesInFileOrder) {
    auto box = open();
    for (const char* name : {"d", "c", "b", "a"}) {
        box->put(name, std::string("first ") + name);
    }
    // 30 overwrites of "c" then of "a", and "b" removed: 61 superseded, 3 live.
    for (int i = 0; i < 30; ++i) {
        box->put("c", "c" + std::to_string(i));
    }
    box->remove("b");
    for (int i = 0; i < 29; ++i) {
        box->put("a", "a" + std::to_string(i));
    }
    // 30 overwrites of "c", the removal of "b" and 29 overwrites of "a" make 60, one short of a
    // compaction, so the next put is the one that triggers it.
    EXPECT_EQ(box->supersededCount(), 60u);
    box->put("a", "last a");

    // The order is that of each key's last frame: "d" was written once at the start, the last "c"
    // came next and the last "a" at the end. The values after reopening are in key order instead,
    // so "a" leads there.
    EXPECT_EQ(frameKeys(fileBytes()), (std::vector<std::string>{"d", "c", "a"}));
    box.reset();
    EXPECT_EQ(open()->values(), (std::vector<std::string>{"last a", "c29", "first d"}));
}

TEST_F(BoxTest, CompactionWithNoLiveEntryLeft) {
    auto box = open();
    for (int i = 0; i < 60; ++i) {
        box->put("k", "v");
        box->remove("k");
    }
    // Each round adds a 43-byte value frame and an 11-byte deletion frame, but only one superseded
    // entry: the deletion frame itself is not counted. After 60 rounds the count is 60 and the
    // file is still untouched.
    EXPECT_EQ(fileBytes().size(), 60u * (43u + 11u));
    box->put("k", "v");
    box->remove("k");  // the 61st removed entry, with none live
    EXPECT_EQ(fileBytes().size(), 0u);
    EXPECT_EQ(box->supersededCount(), 0u);
}

struct CutCase {
    const char* name;
    // How many bytes of the second 43-byte frame stay in the file; it has to be between 1 and 42
    // for the cut to fall inside the frame.
    std::size_t bytesLeftOfLastFrame;
};

// GoogleTest finds this overload through the argument's namespace and prints the case by name
// instead of as raw bytes. The other case types below do the same.
void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class BoxCutTest : public BoxTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(BoxCutTest, AFileCutInsideItsLastFrameLosesOnlyThatFrame) {
    {
        auto box = open();
        box->put("a", "1");
        box->put("b", "2");
    }
    const std::string whole = fileBytes();
    ASSERT_EQ(whole.size(), 86u);
    // The first frame takes 43 bytes, so the cut falls inside the second one. With 20 left, for
    // example, the file has 63 bytes and the warning must name offset 43 and 20 bytes.
    writeFile(whole.substr(0, 43 + GetParam().bytesLeftOfLastFrame));

    auto box = open();
    EXPECT_EQ(box->values(), std::vector<std::string>{"1"});
    EXPECT_EQ(fileBytes().size(), 43u) << "cut back to the last whole frame";
    const auto logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(contains(logged[0], pathToUtf8(files().data) + " holds ")) << logged[0];
    EXPECT_TRUE(contains(logged[0], " at offset 43: the " +
                                        std::to_string(GetParam().bytesLeftOfLastFrame) +
                                        " bytes from there were cut"))
        << logged[0];
    // Writes after the repair to show that the new frame starts at offset 43. Had the remains of
    // the broken frame stayed in front of it, the next opening would stop there and lose it.
    box->put("c", "3");
    box.reset();
    EXPECT_EQ(open()->values(), (std::vector<std::string>{"1", "3"}));
}

// The cuts fall at different stages of reading a frame: before its length is complete, right after
// the length, after the key (4 + 1 + 1 + 1 = 7), within the value region, and one byte short of
// the end.
INSTANTIATE_TEST_SUITE_P(, BoxCutTest,
                         ::testing::Values(CutCase{"ThreeBytes", 3}, CutCase{"LengthOnly", 4},
                                           CutCase{"HeaderAndKey", 7},
                                           CutCase{"InsideTheValue", 20},
                                           CutCase{"AllButOneCrcByte", 42}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DamageCase {
    const char* name;
    std::size_t offsetInSecondFrame;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

class BoxDamageTest : public BoxTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(BoxDamageTest, ADamagedFrameEndsTheReadableFileThere) {
    {
        auto box = open();
        box->put("a", "1");
        box->put("b", "2");
        box->put("c", "3");
    }
    std::string bytes = fileBytes();
    ASSERT_EQ(bytes.size(), 3u * 43u);
    // Flips a single bit of the second frame. In the length field this turns 43 into 42, so the
    // frame still looks complete but its CRC is looked for in the wrong place.
    bytes[43 + GetParam().offsetInSecondFrame] ^= 0x01;
    writeFile(bytes);

    auto box = open();
    // The third frame is intact but is given up as well, so 2 * 43 = 86 bytes are cut.
    EXPECT_EQ(box->values(), std::vector<std::string>{"1"}) << "the frames after it are lost";
    EXPECT_EQ(fileBytes(), bytes.substr(0, 43));
    const auto logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(contains(logged[0], pathToUtf8(files().data))) << logged[0];
    EXPECT_TRUE(contains(logged[0], " at offset 43: the 86 bytes from there were cut"))
        << logged[0];
}

// In a 43-byte frame the key is byte 6, the encrypted block takes bytes 23 to 38 and the CRC bytes
// 39 to 42, so the offsets hit one part each.
INSTANTIATE_TEST_SUITE_P(, BoxDamageTest,
                         ::testing::Values(DamageCase{"CrcByte", 41}, DamageCase{"KeyByte", 6},
                                           DamageCase{"ValueByte", 30},
                                           DamageCase{"LengthField", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame whose CRC is right but whose value region is not an encrypted text value.
struct UndecodableCase {
    const char* name;
    // Builds the value region, vector and ciphertext, of the middle frame. A plain function
    // pointer is enough because the lambdas below capture nothing.
    std::string (*region)(const std::string& key);
};

void PrintTo(const UndecodableCase& c, std::ostream* out) {
    *out << c.name;
}

std::string encryptedRegion(const std::string& key, const std::string& plain) {
    // The vector goes in front of the ciphertext, as in a frame the box writes. Whatever `plain`
    // holds is encrypted correctly, so the fault lies in its content and not in the cipher step.
    return testing::defaultIv + testing::aes256Cbc(true, key, testing::defaultIv, plain);
}

class BoxUndecodableTest : public BoxTest, public ::testing::WithParamInterface<UndecodableCase> {};

TEST_P(BoxUndecodableTest, ACheckedFrameWhoseValueDoesNotDecodeEndsTheReadableFileThere) {
    const std::string key = testKey();
    const std::string first = handFrame(key, "a", "1");
    const std::string bytes =
        first + checkedFrame(key, "b", GetParam().region(key)) + handFrame(key, "c", "3");
    writeFile(bytes);

    auto box = open();
    EXPECT_EQ(box->values(), std::vector<std::string>{"1"}) << "the frames after it are lost";
    EXPECT_EQ(fileBytes(), first);
    const auto logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(contains(logged[0], "a frame whose value does not decrypt at offset " +
                                        std::to_string(first.size()) + ": the " +
                                        std::to_string(bytes.size() - first.size()) +
                                        " bytes from there were cut"))
        << logged[0];
}

INSTANTIATE_TEST_SUITE_P(
    , BoxUndecodableTest,
    ::testing::Values(
        UndecodableCase{"ByteCountAboveTheText",
                        [](const std::string& key) {
                            // The header announces 4 bytes where 3 follow; the next case announces
                            // 2. The count has to match the text exactly, so neither a missing nor
                            // a surplus byte is accepted.
                            return encryptedRegion(key, "\x04" + testing::le32Bytes(4) + "abc");
                        }},
        UndecodableCase{"ByteCountBelowTheText",
                        [](const std::string& key) {
                            return encryptedRegion(key, "\x04" + testing::le32Bytes(2) + "abc");
                        }},
        UndecodableCase{"NotATextValue",
                        [](const std::string& key) {
                            return encryptedRegion(key, "\x03" + testing::le32Bytes(3) + "abc");
                        }},
        UndecodableCase{"ShorterThanTheValueHeader",
                        [](const std::string& key) {
                            // Two bytes cannot hold the 5-byte header of type and length. The
                            // explicit size keeps the zero byte, which would otherwise end the
                            // literal.
                            return encryptedRegion(key, std::string("\x04\x00", 2));
                        }},
        UndecodableCase{"EncryptedWithAnotherKey",
                        [](const std::string&) {
                            // Only the value is encrypted with the other key; the frame's CRC
                            // still comes from the bucket's key. This sets the case apart from a
                            // whole file written with another key, which already fails its check.
                            return encryptedRegion(testKey(9), testing::serialisedText("abc"));
                        }},
        UndecodableCase{"NotWholeBlocks",
                        [](const std::string& key) {
                            // One byte more than a whole number of 16-byte blocks, which CBC
                            // cannot decrypt. The next case has no ciphertext at all, while PKCS#7
                            // padding makes even an empty text take one block.
                            return encryptedRegion(key, testing::serialisedText("abc")) + "x";
                        }},
        UndecodableCase{"OnlyAnInitialisationVector",
                        [](const std::string&) { return testing::defaultIv; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The CRC depends on the key, so with a different key the very first frame fails. With no readable
// frame in front of it, the whole file is kept under another name instead of being cut and lost.
TEST_F(BoxTest, AFileWrittenWithAnotherKeyOpensEmptyAndIsSetAside) {
    {
        auto box = open("common", testKey(1));
        box->put("token", "secret");
        box->put("playerData", "{}");
    }
    const std::string unreadable = fileBytes();
    auto box = open("common", testKey(2));
    EXPECT_EQ(box->size(), 0u);
    EXPECT_EQ(fileBytes().size(), 0u);
    EXPECT_EQ(readBytes(files().unreadable), unreadable);
    auto logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    for (const std::string& part : std::vector<std::string>{
             pathToUtf8(files().data) + " holds a frame that fails its check at offset 0",
             "the bucket opens empty", std::to_string(unreadable.size()) + " bytes",
             "set aside as " + pathToUtf8(files().unreadable)}) {
        EXPECT_TRUE(contains(logged[0], part)) << part << "\nin: " << logged[0];
    }

    box->put("token", "new");
    box.reset();
    EXPECT_EQ(valueOf(*open("common", testKey(2)), "token"), "new");
    // The count is still 1 because warnings() includes the one from the first opening; the
    // reopening with the matching key added none.
    EXPECT_EQ(warnings().size(), 1u) << "a readable file opens without a warning";

    // The copy is whole: with its own key it reads as before.
    const fs::path elsewhere = tempDir() / "elsewhere";
    fs::create_directories(elsewhere);
    // The copy goes to a separate folder under the normal data file name, so it can be opened as a
    // bucket of its own without touching the one under test.
    fs::copy_file(files().unreadable, BoxFiles::of(elsewhere, "common").data);
    EXPECT_EQ(Box::open(elsewhere, "common", testKey(1))->values(),
              (std::vector<std::string>{"{}", "secret"}));

    // The latest unreadable file replaces the earlier copy.
    const std::string secondUnreadable = fileBytes();
    // Key 3 does not fit the file that key 2 wrote, so it is set aside in turn. There is one such
    // copy per bucket, and the bytes from key 1 are gone after this.
    EXPECT_EQ(open("common", testKey(3))->size(), 0u);
    EXPECT_EQ(readBytes(files().unreadable), secondUnreadable);
    EXPECT_EQ(warnings().size(), 2u);
}

TEST_F(BoxTest, AnUnreadableFileThatCannotBeSetAsideIsStillCutAndSaidSo) {
    // The temporary box closes at the end of the statement, and the fault is installed only
    // afterwards, so the file is written normally.
    open("common", testKey(1))->put("token", "secret");
    const auto size = fileBytes().size();
    FileFault fault([&](BoxFileOperation operation, const fs::path&) {
        return operation == BoxFileOperation::rename;
    });

    EXPECT_EQ(open("common", testKey(2))->size(), 0u);
    // Setting aside is done with one rename that is not tried again. Its failure does not stop the
    // opening: the box still starts empty, and the warning has to say that the bytes were lost.
    EXPECT_EQ(fault.fired, 1);
    EXPECT_EQ(fileBytes().size(), 0u);
    EXPECT_FALSE(fs::exists(files().unreadable));
    const auto logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(contains(logged[0], "its " + std::to_string(size) +
                                        " bytes were cut, as the file could not be set aside: "
                                        "injected failure"))
        << logged[0];
}

// The frame passes its CRC, so it counts as written on purpose in a form the box does not know.
// Unlike damage, this throws instead of cutting, and the file must keep its bytes.
TEST_F(BoxTest, ACheckedFrameWithAnUnknownKeyTypeFailsTheOpening) {
    const std::string key = testKey();
    const std::string bytes =
        handFrame(key, "a", "1") + handFrame(key, "b", "2", std::string(16, 'z'), 2);
    writeFile(bytes);
    EXPECT_THROW(open(), BoxError);
    EXPECT_EQ(fileBytes(), bytes) << "a failed opening changes nothing";
}

TEST_F(BoxTest, AKeyThatIsNot32BytesIsRefused) {
    // AES-256 takes a key of exactly 32 bytes. The sizes include both neighbours, 31 and 33, and
    // the shorter AES key length of 16.
    for (std::size_t size : {0u, 16u, 31u, 33u, 64u}) {
        EXPECT_THROW(Box::open(folder(), "common", std::string(size, 'k')), BoxError) << size;
    }
    EXPECT_FALSE(fs::exists(folder())) << "refused before anything is created";
}

// The frame stores the key length in a single byte, so 255 is the most it can express. The longest
// allowed key is written first to show that the limit itself is included.
TEST_F(BoxTest, ATextKeyLongerThan255BytesIsRefusedWithoutWriting) {
    auto box = open();
    box->put(std::string(255, 'k'), "fits");
    const auto size = fileBytes().size();
    EXPECT_THROW(box->put(std::string(256, 'k'), "too long"), BoxError);
    EXPECT_EQ(fileBytes().size(), size);
    EXPECT_EQ(box->size(), 1u);
}

TEST_F(BoxTest, ASecondOpeningIsRefusedWhileTheFirstHoldsTheLock) {
    auto first = open();
    EXPECT_TRUE(fs::exists(files().lock));
    // Caught by hand rather than with EXPECT_THROW so that the message can be checked: the error
    // must say that the bucket is already open and not report some other trouble.
    try {
        open();
        FAIL() << "the second opening succeeded";
    } catch (const BoxError& error) {
        EXPECT_NE(std::string(error.what()).find("is already open"), std::string::npos)
            << error.what();
    }
    EXPECT_NO_THROW(open("other")) << "other buckets are independent";
    // Destroying the first box releases its lock, so the same bucket opens again at once.
    first.reset();
    EXPECT_NO_THROW(open());
}

TEST_F(BoxTest, OpeningFinishesAnInterruptedCompaction) {
    const std::string key = testKey();
    const std::string copy = handFrame(key, "k", "from the copy");
    const std::string data = handFrame(key, "k", "from the data file");

    // Only the copy: the rename did not happen yet, the copy becomes the data file.
    fs::create_directories(folder());
    writeBytes(files().compactionCopy, copy);
    // The box is a temporary and closes at the end of the statement, so the later parts of the
    // test can rewrite the files and open the bucket again.
    EXPECT_EQ(valueOf(*open(), "k"), "from the copy");
    EXPECT_EQ(fileBytes(), copy);
    EXPECT_FALSE(fs::exists(files().compactionCopy));

    // Both: the copy may be incomplete, the data file wins and the copy goes.
    writeFile(data);
    // Cut to 10 bytes to look like a copy whose writing was interrupted. Using it in place of the
    // data file would lose the entry.
    writeBytes(files().compactionCopy, copy.substr(0, 10));
    EXPECT_EQ(valueOf(*open(), "k"), "from the data file");
    EXPECT_FALSE(fs::exists(files().compactionCopy));

    // Neither: an empty data file.
    fs::remove(files().data);
    EXPECT_EQ(open()->size(), 0u);
    EXPECT_TRUE(fs::exists(files().data));
}

// A file operation of the compaction that fails: the data file stays as it was.
struct CompactionFailureCase {
    const char* name;
    BoxFileOperation operation;
    // Together with `operation` this picks the one step to fail. Writes to the data file by
    // ordinary puts do not match, so they go on working while the compaction fails.
    bool onTheCopy;  // else on the data file (a rename names its target)
};

void PrintTo(const CompactionFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class BoxCompactionFailureTest : public BoxTest,
                                 public ::testing::WithParamInterface<CompactionFailureCase> {};

TEST_P(BoxCompactionFailureTest, IsTriedAgainOnlyAfterAsManyMoreSupersededEntries) {
    const CompactionFailureCase& c = GetParam();
    auto box = open();
    box->put("other", "kept");  // 47 bytes; every "k" frame has 43
    box->put("k", "v0");
    // Declared before the fault because the rule refers to it, and so does `c`: both have to
    // outlive the installed hook.
    const fs::path target = c.onTheCopy ? files().compactionCopy : files().data;
    FileFault fault([&](BoxFileOperation operation, const fs::path& path) {
        return operation == c.operation && path == target;
    });

    // The 61st overwrite itself must not throw: its frame is already in the data file when the
    // compaction starts, so the failure is only logged.
    overwrite(*box, "k", 1, 61);
    EXPECT_EQ(fault.fired, 1) << "due after the 61st superseded entry";
    // "v0" and 61 overwrites give 62 frames of "k" behind the 47 bytes of "other". No entry is
    // lost, the file is just longer than needed.
    EXPECT_EQ(fileBytes().size(), 47u + 62u * 43u) << "the data file is as written";
    EXPECT_FALSE(fs::exists(files().compactionCopy));
    auto logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(contains(logged[0], pathToUtf8(files().data) +
                                        " could not be compacted with 61 superseded entries; "
                                        "it is tried again at 122 superseded entries or at the "
                                        "next opening: "
                                        "injected failure"))
        << logged[0];

    // A failure doubles the count at which the next attempt is due: 61, then 122, then 244.
    // Without this, each further put would rewrite the file in vain and log another warning.
    overwrite(*box, "k", 62, 121);
    EXPECT_EQ(fault.fired, 1) << "no attempt before 122 superseded entries";
    overwrite(*box, "k", 122, 122);
    EXPECT_EQ(fault.fired, 2);
    logged = warnings();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(contains(logged[1], "with 122 superseded entries; it is tried again at 244 "))
        << logged[1];

    // The cause is gone from here on, yet nothing happens until 244 is reached: up to "v243" the
    // file grows to 244 frames of "k".
    fault.active = false;
    overwrite(*box, "k", 123, 243);
    EXPECT_EQ(fileBytes().size(), 47u + 244u * 43u);
    overwrite(*box, "k", 244, 244);
    EXPECT_EQ(fileBytes().size(), 47u + 43u) << "compacted";
    EXPECT_EQ(box->supersededCount(), 0u);
    EXPECT_EQ(warnings().size(), 2u);
    box.reset();
    EXPECT_EQ(open()->values(), (std::vector<std::string>{"v244", "kept"}));
}

// Opening, writing and syncing concern the copy, while the rename is reported under its target,
// the data file. The copy is gone after each of them.
INSTANTIATE_TEST_SUITE_P(
    , BoxCompactionFailureTest,
    ::testing::Values(CompactionFailureCase{"OpeningTheCopy", BoxFileOperation::open, true},
                      CompactionFailureCase{"WritingTheCopy", BoxFileOperation::write, true},
                      CompactionFailureCase{"SyncingTheCopy", BoxFileOperation::sync, true},
                      CompactionFailureCase{"RenamingTheCopy", BoxFileOperation::rename, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoxTest, AFailedCompactionIsTriedAgainAtTheNextOpening) {
    {
        auto box = open();
        box->put("k", "v0");
        // A folder in the way of the compaction copy.
        fs::create_directories(files().compactionCopy / "in the way");
        overwrite(*box, "k", 1, 61);
        EXPECT_EQ(box->supersededCount(), 61u);
        EXPECT_EQ(warnings().size(), 1u);
    }
    fs::remove_all(files().compactionCopy);
    auto box = open();
    // The count is worked out again from the file, while the raised limit of 122 was kept only in
    // memory. Opening does not compact by itself; the next put brings the count to 62 and does so
    // at the normal limit.
    EXPECT_EQ(box->supersededCount(), 61u);
    box->put("k", "v62");
    EXPECT_EQ(fileBytes().size(), 43u);
    EXPECT_EQ(valueOf(*box, "k"), "v62");
}

TEST_F(BoxTest, AFileCompactedButNotOpenedAgainIsOpenedByTheNextChange) {
    auto box = open();
    box->put("other", "kept");
    box->put("k", "v0");
    overwrite(*box, "k", 1, 60);
    // The opening after the rename fails, and so does the next change's first try.
    int failures = 2;
    FileFault fault([&](BoxFileOperation operation, const fs::path& path) {
        return operation == BoxFileOperation::open && path == files().data && failures-- > 0;
    });

    // Does not throw although the file cannot be reopened: "v61" is already in the compacted file,
    // so the change has been stored and a warning is enough.
    box->put("k", "v61");
    EXPECT_EQ(fault.fired, 1);
    EXPECT_EQ(fileBytes().size(), 47u + 43u) << "the compacted file is in place";
    EXPECT_FALSE(fs::exists(files().compactionCopy));
    EXPECT_EQ(box->supersededCount(), 0u);
    const auto logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(contains(logged[0], pathToUtf8(files().data) +
                                        " was compacted but could not be opened again; the "
                                        "next change tries again: injected failure"))
        << logged[0];

    // This frame could not be written, so the put throws and the value in memory stays "v61".
    // Memory must not run ahead of the file.
    EXPECT_THROW(box->put("k", "v62"), std::system_error);
    EXPECT_EQ(valueOf(*box, "k"), "v61");
    box->put("k", "v63");
    box->remove("other");
    EXPECT_EQ(fault.fired, 2);
    box.reset();
    EXPECT_EQ(open()->values(), std::vector<std::string>{"v63"});
}

TEST_F(BoxTest, ACompactionWhoseFolderFlushFailsGoesOnWithTheCompactedFile) {
    auto box = open();
    box->put("other", "kept");
    box->put("k", "v0");
    overwrite(*box, "k", 1, 60);
    // The folder flush comes after the rename, when the compacted file is already in place. Going
    // back is no longer possible, so the box carries on and only warns that the rename may not
    // last.
    FileFault fault([&](BoxFileOperation operation, const fs::path& path) {
        return operation == BoxFileOperation::flushFolder && path == files().data;
    });

    box->put("k", "v61");
    EXPECT_EQ(fault.fired, 1);
    EXPECT_EQ(fileBytes().size(), 47u + 43u);
    EXPECT_EQ(box->supersededCount(), 0u);
    const auto logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(contains(logged[0], " was compacted, but the rename may not survive a power loss"))
        << logged[0];

    // Later frames go behind the compacted ones.
    box->put("k", "after");
    box->put("new", "x");
    box.reset();
    EXPECT_EQ(open()->values(), (std::vector<std::string>{"after", "x", "kept"}));
}

TEST_F(BoxTest, ClearEmptiesTheFile) {
    auto box = open();
    box->put("a", "1");
    box->put("b", "2");
    // The file shrinks to nothing instead of receiving deletion frames. The entry put afterwards
    // has to start at offset 0, where reading begins.
    box->clear();
    EXPECT_EQ(box->size(), 0u);
    EXPECT_EQ(fileBytes().size(), 0u);
    box->put("c", "3");
    box.reset();
    EXPECT_EQ(open()->values(), std::vector<std::string>{"3"});
}

using TextEntries = std::vector<std::pair<std::string, std::string>>;

TEST_F(BoxTest, ReplaceAllLeavesExactlyTheNewEntriesInAFreshFile) {
    auto box = open();
    box->put("a", "old a");
    box->put("b", "old b");
    box->put("b", "old b again");
    box->remove("a");
    box->put("c", "old c");

    // The entries come unsorted and with "b" twice. Duplicates are settled before writing, so the
    // file gets one frame per key in key order and nothing counts as superseded.
    box->replaceAll({{"d", "new d"}, {"b", "first b"}, {"e", ""}, {"b", "new b"}});
    const TextEntries replaced{{"b", "new b"}, {"d", "new d"}, {"e", ""}};
    EXPECT_EQ(box->textEntries(), replaced) << "the later of two entries of a key wins";
    EXPECT_EQ(box->get("c"), nullptr);
    EXPECT_EQ(frameKeys(fileBytes()), (std::vector<std::string>{"b", "d", "e"}))
        << "one frame per entry, none of the old ones";
    EXPECT_EQ(box->supersededCount(), 0u);
    EXPECT_FALSE(fs::exists(files().compactionCopy));
    EXPECT_TRUE(warnings().empty());
    box.reset();
    box = open();
    EXPECT_EQ(box->textEntries(), replaced);

    // Later changes go behind the new frames.
    box->put("f", "after");
    box->remove("d");
    box.reset();
    box = open();
    EXPECT_EQ(box->textEntries(), (TextEntries{{"b", "new b"}, {"e", ""}, {"f", "after"}}));

    // An empty list is allowed and leaves an empty file, with no deletion frames for the old keys.
    box->replaceAll({});
    EXPECT_EQ(box->size(), 0u);
    EXPECT_EQ(fileBytes().size(), 0u);
    box.reset();
    EXPECT_EQ(open()->size(), 0u);
}

TEST_F(BoxTest, AReplacementWithAKeyLongerThan255BytesChangesNothing) {
    auto box = open();
    box->put("a", "1");
    const std::string before = fileBytes();
    // The valid entry "b" stands before the overlong key, so an implementation that wrote entries
    // while checking them would leave traces. Nothing may change, not even by way of a leftover
    // copy.
    EXPECT_THROW(box->replaceAll({{"b", "2"}, {std::string(256, 'k'), "too long"}}), BoxError);
    EXPECT_EQ(box->textEntries(), (TextEntries{{"a", "1"}}));
    EXPECT_EQ(fileBytes(), before);
    EXPECT_FALSE(fs::exists(files().compactionCopy));
}

// A file operation of the replacement that fails before its rename.
struct ReplacementFailureCase {
    const char* name;
    BoxFileOperation operation;
    bool onTheCopy;  // else on the data file (a rename names its target)
};

void PrintTo(const ReplacementFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class BoxReplacementFailureTest : public BoxTest,
                                  public ::testing::WithParamInterface<ReplacementFailureCase> {};

// Until its rename, a replacement works on a copy, so a failure up to that point must throw and
// leave the box as if replaceAll had not been called. Compare the tests of failures after the
// rename, where the new content stays.
TEST_P(BoxReplacementFailureTest, LeavesTheOldContentInTheFileAndInMemory) {
    const ReplacementFailureCase& c = GetParam();
    auto box = open();
    box->put("a", "old a");
    box->put("b", "old b");
    box->put("a", "old a again");
    const std::string before = fileBytes();
    const TextEntries old = box->textEntries();
    {
        // The inner block ends the fault before the box is used again; the target is declared
        // ahead of it because the rule holds a reference to it.
        const fs::path target = c.onTheCopy ? files().compactionCopy : files().data;
        FileFault fault([&](BoxFileOperation operation, const fs::path& path) {
            return operation == c.operation && path == target;
        });
        EXPECT_THROW(box->replaceAll({{"a", "new a"}, {"c", "new c"}}), std::system_error);
        EXPECT_EQ(fault.fired, 1);
    }
    EXPECT_EQ(box->textEntries(), old);
    // The one superseded entry is the first "old a". The count belongs to the old file, which is
    // still the one in use, so it must not have been reset.
    EXPECT_EQ(box->supersededCount(), 1u);
    EXPECT_EQ(fileBytes(), before);
    EXPECT_FALSE(fs::exists(files().compactionCopy));

    // The box goes on from where it was, and the old content reads back.
    box->put("d", "after");
    box.reset();
    EXPECT_EQ(open()->textEntries(),
              (TextEntries{{"a", "old a again"}, {"b", "old b"}, {"d", "after"}}));
}

INSTANTIATE_TEST_SUITE_P(
    , BoxReplacementFailureTest,
    ::testing::Values(ReplacementFailureCase{"OpeningTheCopy", BoxFileOperation::open, true},
                      ReplacementFailureCase{"EmptyingTheCopy", BoxFileOperation::truncate, true},
                      ReplacementFailureCase{"WritingTheCopy", BoxFileOperation::write, true},
                      ReplacementFailureCase{"SyncingTheCopy", BoxFileOperation::sync, true},
                      ReplacementFailureCase{"RenamingTheCopy", BoxFileOperation::rename, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file operation after the rename that fails once: the new content is the box.
struct AfterRenameFailureCase {
    const char* name;
    BoxFileOperation operation;
    // The middle part of the expected message, between the words common to both cases and the
    // injected error text.
    const char* warning;
};

void PrintTo(const AfterRenameFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class BoxAfterRenameFailureTest : public BoxTest,
                                  public ::testing::WithParamInterface<AfterRenameFailureCase> {};

// Once the rename has happened the new content is what the next opening will read, so replaceAll
// must not throw: a caller would take that to mean the old content is still there.
TEST_P(BoxAfterRenameFailureTest, KeepsTheNewContentAndSaysSo) {
    const AfterRenameFailureCase& c = GetParam();
    auto box = open();
    box->put("a", "old a");
    // One failure is enough: if the reopening was what failed, the put of "d" further down opens
    // the file again and succeeds.
    int failures = 1;
    FileFault fault([&](BoxFileOperation operation, const fs::path& path) {
        return operation == c.operation && path == files().data && failures-- > 0;
    });

    box->replaceAll({{"b", "new b"}, {"c", "new c"}});
    EXPECT_EQ(fault.fired, 1);
    const TextEntries replaced{{"b", "new b"}, {"c", "new c"}};
    EXPECT_EQ(box->textEntries(), replaced);
    EXPECT_EQ(frameKeys(fileBytes()), (std::vector<std::string>{"b", "c"}));
    const auto logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(contains(logged[0], "The bucket file " + pathToUtf8(files().data) +
                                        " was replaced with new content" + c.warning +
                                        "injected failure"))
        << logged[0];

    box->put("d", "after");
    box.reset();
    EXPECT_EQ(open()->textEntries(), (TextEntries{{"b", "new b"}, {"c", "new c"}, {"d", "after"}}));
}

INSTANTIATE_TEST_SUITE_P(
    , BoxAfterRenameFailureTest,
    ::testing::Values(
        AfterRenameFailureCase{"FlushingTheFolder", BoxFileOperation::flushFolder,
                               ", but the rename may not survive a power loss (the old content "
                               "would then come back, without the changes made after it): "},
        AfterRenameFailureCase{"OpeningTheNewFile", BoxFileOperation::open,
                               " but could not be opened again; the next change tries again: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoxTest, DeletingAMissingKeyWritesNothing) {
    auto box = open();
    box->put("a", "1");
    // A deletion frame for a key that is not held would only lengthen the file, so it is left out.
    box->remove("missing");
    EXPECT_EQ(fileBytes().size(), 43u);
    box->remove("a");
    // Without vector and ciphertext, 4 + 1 + 1 + 1 + 4 = 11 bytes remain.
    EXPECT_EQ(fileBytes().size(), 43u + 11u) << "a deletion is a frame without a value";
}

// UTF-16 order differs from UTF-8 byte order above U+FFFF. Such characters are stored as
// surrogates from D800 to DFFF, so U+1F600 sorts below U+FF21, although its UTF-8 bytes F0... are
// greater than EF...
TEST(BoxKeyOrderTest, TextsCompareByUtf16CodeUnits) {
    struct Case {
        std::string a;
        std::string b;
        int expected;
    };
    const std::vector<Case> cases = {
        {"a", "b", -1},
        {"a", "ab", -1},
        {"", "a", -1},
        {"same", "same", 0},
        {"B", "a", -1},
        {"\xc3\xa9", "z", 1},                          // U+00E9 after U+007A
        {"\xed\x9f\xbf", "\xf0\x9f\x98\x80", -1},      // U+D7FF before U+1F600
        {"\xef\xbc\xa1", "\xf0\x9f\x98\x80", 1},       // U+FF21 after U+1F600 (a surrogate)
        {"x\xee\x80\x80", "x\xf4\x8f\xbf\xbf", 1},     // U+E000 after U+10FFFF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81", -1},  // two surrogate pairs
    };
    for (const Case& c : cases) {
        const int result = compareUtf16CodeUnits(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since only its sign matters. The swapped call must
        // give the opposite sign.
        EXPECT_EQ((result > 0) - (result < 0), c.expected) << c.a << " vs " << c.b;
        const int reverse = compareUtf16CodeUnits(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.expected) << c.b << " vs " << c.a;
    }
}

// Keys of every kind of byte: valid UTF-8 on both sides of the surrogates, and bytes that
// begin no well-formed character (a lone continuation, a cut sequence, an overlong form,
// a surrogate, a value past U+10FFFF).
const std::vector<std::string>& mixedKeys() {
    // Built once and returned by reference. The string of one zero byte needs its explicit length,
    // or it would be the empty string a second time.
    static const std::vector<std::string> keys = {
        "",
        "a",
        "ab",
        "\xc3\xa9",
        "\xed\x9f\xbf",
        "\xef\xbc\xa1",
        "\xf0\x9f\x98\x80",
        "\xf0\x80",
        "\xf0",
        "\x80",
        "a\xff",
        "\xc0\x80",
        std::string("\0", 1),
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xff\xfe",
        "\xef\xbc",
    };
    return keys;
}

TEST(BoxKeyOrderTest, OrderIsTotalOnAnyBytes) {
    const auto& keys = mixedKeys();
    const auto less = [](const std::string& a, const std::string& b) {
        return compareUtf16CodeUnits(a, b) < 0;
    };
    // Goes through every pair and triple of keys and checks what a sorted container needs:
    // swapping the arguments flips the sign, only equal strings compare as 0, and the order is
    // transitive.
    for (const auto& a : keys) {
        for (const auto& b : keys) {
            const int ab = compareUtf16CodeUnits(a, b);
            EXPECT_EQ((ab > 0) - (ab < 0),
                      -((compareUtf16CodeUnits(b, a) > 0) - (compareUtf16CodeUnits(b, a) < 0)));
            // The ill-formed bytes must not be folded together. A lenient decoder would read
            // "\xc0\x80" as the zero byte and so mix up two different keys.
            EXPECT_EQ(ab == 0, a == b) << "only equal bytes are equal keys";
            for (const auto& c : keys) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c))
                        << ::testing::PrintToString(a) << " < " << ::testing::PrintToString(b)
                        << " < " << ::testing::PrintToString(c);
                }
            }
        }
    }
}

TEST_F(BoxTest, KeysOfAnyBytesAreHeldOnceAndTheLastFrameWins) {
    // Written in this order, twice, an order that is not total held one of them twice.
    const std::vector<std::string> keys = {
        "a",        "\xf0",         "\xc3\xa9",     "\xf0\x80", "\xf0\x9f\x98\x80",
        "\xef\xbc", "\xef\xbc\xa1", "\xed\x9f\xbf", "\xff",
    };
    {
        auto box = open();
        // The second round replaces the values of the first. If a lookup missed a key that is
        // already held, that key would be added again and the size would exceed the number of
        // keys.
        for (const char* round : {"first:", "last:"}) {
            for (const auto& key : keys) {
                box->put(key, round + key);
            }
        }
        EXPECT_EQ(box->size(), keys.size());
    }
    auto box = open();
    // Checked a second time because opening rebuilds the entries from the 18 frames in the file, a
    // separate path from the puts above.
    EXPECT_EQ(box->size(), keys.size());
    for (const auto& key : keys) {
        const std::string* value = box->get(key);
        ASSERT_NE(value, nullptr) << ::testing::PrintToString(key);
        EXPECT_EQ(*value, "last:" + key);
    }
    const std::vector<std::string> values = box->values();
    EXPECT_EQ(values.front(), "last:a");
    EXPECT_EQ(values.back(), "last:\xff") << "a byte that begins no character sorts last";
}

}  // namespace
}  // namespace melvora
