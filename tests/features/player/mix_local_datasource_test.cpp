/*
 * Stores mixes in an encrypted-storage bucket through the local datasource and reads them back,
 * with the bucket also opened to the tests directly. That second way in lets them plant broken
 * text under a key and compare what is really stored. The cases cover key order, the removal of
 * entries that do not parse, and a replacement that fails on writing and must leave the former
 * content in memory and on disk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "content_fixtures.hpp"
#include "features/player/data/datasources/mix_local_datasource.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/secure_storage/box_file.hpp"
#include "platform/paths.hpp"
#include "support/bucket_fixture.hpp"

namespace melvora {
namespace {

using testing::makeMix;
using testing::makeRadio;
using testing::makeSegment;
using testing::makeSong;

class MixLocalDatasourceTest : public testing::BucketTest {
protected:
    // The base set-up runs first because the logger, the temporary folder and the bucket come from
    // it. The log goes to a file so that a test can search it with logText().
    void SetUp() override {
        BucketTest::SetUp();
        useFileLogger();
        bucket = openBucket("mix");
        datasource = std::make_shared<MixLocalDatasource>(bucket);
    }

    // Ids follow from the mix id: mix 10 has radio 100 and segment 1000, which lets a test
    // recognise a mix by its radio.
    static MixPtr mixWithId(std::int64_t id) {
        return makeMix(id, {makeRadio(id * 10, {makeSegment(id * 100, {makeSong(1, id * 100)})})});
    }

    std::shared_ptr<SecureStorage> bucket;
    std::shared_ptr<MixLocalDatasource> datasource;
};

TEST_F(MixLocalDatasourceTest, PostedMixesComeBackInKeyTextOrder) {
    run(datasource->post(mixWithId(9)));
    run(datasource->post(mixWithId(10)));
    auto replacement = mixWithId(9);
    replacement->title = "Replaced";
    run(datasource->post(replacement));

    const auto all = run(datasource->getAll());
    ASSERT_EQ(all.size(), 2u);
    // As text "10" sorts before "9", since '1' is less than '9'. The second post of mix 9
    // overwrote the first, so two entries remain.
    EXPECT_EQ(all[0].mixId, 10) << "keys compare as text";
    EXPECT_EQ(all[1].mixId, 9);
    EXPECT_EQ(all[1].title, "Replaced");
    EXPECT_EQ(run(datasource->get(10)).radios[0].id, 100);
    EXPECT_EQ(run(bucket->get("9")), MixLocalDto::fromModel(*replacement).toJsonText());
}

TEST_F(MixLocalDatasourceTest, UnreadableEntryIsDeletedAndEndsTheList) {
    run(datasource->post(mixWithId(1)));
    // This is valid JSON but no mix. It sits between two good entries, so the first reading
    // returns mix 1 alone, deletes key "2" and does not reach mix 3.
    run(bucket->set("2", "{}"));
    run(datasource->post(mixWithId(3)));

    const auto first = run(datasource->getAll());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].mixId, 1);
    EXPECT_NE(logText().find("There was an error fetching the Mixes.\n"), std::string::npos);
    EXPECT_NE(
        logText().find("Parsing Exception: It was not possible to parse on of the stored Mix."),
        std::string::npos);

    const auto second = run(datasource->getAll());
    ASSERT_EQ(second.size(), 2u) << "the broken entry is gone, the rest reads again";
    EXPECT_EQ(second[1].mixId, 3);
}

TEST_F(MixLocalDatasourceTest, GetOfABrokenEntryDeletesItAndThrows) {
    run(bucket->set("5", "not json"));
    run(bucket->set("6", "not json"));  // same text under another key goes too
    try {
        run(datasource->get(5));
        FAIL() << "expected a parsing failure";
    } catch (const ParsingException& e) {
        EXPECT_EQ(e.responseBody(), "not json");
    }
    EXPECT_TRUE(run(bucket->getAll()).empty());
    // The failed reading above removed the entry, so the same call now reports a missing entry and
    // no longer a parsing failure.
    try {
        run(datasource->get(5));
        FAIL() << "expected not found";
    } catch (const LocalRequestException& e) {
        EXPECT_EQ(e.issue(), LocalRequestExceptionIssue::notFound);
    }
}

TEST_F(MixLocalDatasourceTest, ClearStorageEmptiesTheBucket) {
    run(datasource->post(mixWithId(1)));
    run(datasource->clearStorage());
    EXPECT_TRUE(run(datasource->getAll()).empty());
}

// A disk that refuses every write (full, say) while a new programme is stored.
TEST_F(MixLocalDatasourceTest, AReplacementThatCannotBeWrittenKeepsTheWholeOldProgramme) {
    run(datasource->replaceAll({mixWithId(1), mixWithId(2)}));
    const auto before = run(bucket->getAllEntries());
    ASSERT_EQ(before.size(), 2u);
    std::optional<LocalRequestException> failure;
    {
        // The fault is set through a free function and outlasts this test unless it is cleared.
        // The destructor clears it even when an unexpected exception leaves the block, and before
        // the bucket is read again below.
        struct FaultRemoval {
            ~FaultRemoval() { setBoxFileFault({}); }
        } removal;
        setBoxFileFault([](BoxFileOperation operation, const std::filesystem::path& path) {
            // Other file operations go through, so the replacement gets as far as its first write.
            if (operation == BoxFileOperation::write) {
                throw std::system_error(ENOSPC, std::generic_category(),
                                        "injected failure of " + pathToUtf8(path));
            }
        });
        try {
            // The new set overlaps the old one in mix 2. A half-done replacement would show as a
            // lost mix 1 or an added mix 3 or 4.
            run(datasource->replaceAll({mixWithId(2), mixWithId(3), mixWithId(4)}));
        } catch (const LocalRequestException& error) {
            failure = error;
        }
    }
    ASSERT_TRUE(failure) << "the replacement succeeded";
    EXPECT_EQ(failure->issue(), LocalRequestExceptionIssue::notReady);
    EXPECT_EQ(failure->message(), "It was not possible to store the MusicRequestDto locally");
    EXPECT_EQ(run(bucket->getAllEntries()), before);
    // The datasource shares ownership of the bucket, so both pointers are released before it is
    // opened again. Otherwise the last check could be answered by the object still in memory.
    datasource.reset();
    bucket.reset();
    bucket = openBucket("mix");
    EXPECT_EQ(run(bucket->getAllEntries()), before) << "and so does the file";
}

}  // namespace
}  // namespace melvora
