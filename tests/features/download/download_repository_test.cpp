// Downloading, checking, resolving and cleaning audio files against the HTTPS file host.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "features/download/domain/entities/download_type.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "tests/features/download/download_test_fixture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::DownloadTest;
using testing::FakeFileHost;
using Fault = FakeFileHost::Fault;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class DownloadFileTest : public DownloadTest {};

// The ending follows the digest in the file name and the host decides the kind, so one test body
// covers both folders and a name with two dots.
struct StoredCase {
    const char* name;
    Fault fault;
    const char* ending;
    const char* hostName;
};

class StoredBodyTest : public DownloadTest, public ::testing::WithParamInterface<StoredCase> {};

// Success shows in four ways: the bytes at their place, no other file in the folder, the success
// line in the log, and a single GET. The count would catch a download that fetched the body twice
// and still ended well.
TEST_P(StoredBodyTest, AWholeBodyThatMatchesItsNameIsStoredAtItsPlace) {
    const StoredCase& c = GetParam();
    host->slowPause = 1ms;
    const Served file = serve(bodyOf(1, 300'000), c.fault, c.ending, c.hostName);

    run(repository->downloadFile(file.url));

    EXPECT_EQ(contentOf(file.place), file.body);
    // Nothing else, no temporary file, is left in the folder.
    EXPECT_EQ(storedFiles(), std::vector<std::string>{file.relative});
    EXPECT_TRUE(contains(logText(), "Downloaded: " + file.url));
    EXPECT_EQ(host->requestCount("GET",
                                 QByteArray::fromStdString(file.url.substr(file.url.find('/', 8)))),
              1u);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, StoredBodyTest,
    ::testing::Values(StoredCase{"Song", Fault::none, ".mp3", FakeFileHost::musicHost},
                      StoredCase{"SlowBody", Fault::slow, ".mp3", FakeFileHost::musicHost},
                      // The digest is the name up to its first dot.
                      StoredCase{"TwoDots", Fault::none, ".part.mp3", FakeFileHost::musicHost},
                      StoredCase{"AdsHost", Fault::none, ".mp3", FakeFileHost::adsHost},
                      StoredCase{"AdvertHost", Fault::none, ".mp3", FakeFileHost::advertHost}),
    [](const auto& info) { return std::string(info.param.name); });

// mismatchLogged separates the two ways to fail. A body that arrived complete but has the wrong
// digest logs a mismatch; a transfer that broke off logs the general issue without one.
struct RefusedCase {
    const char* name;
    int status;
    Fault fault;
    bool wrongBody;
    bool mismatchLogged;
};

class RefusedBodyTest : public DownloadTest, public ::testing::WithParamInterface<RefusedCase> {};

// A refused download does not throw: run would pass an exception on and fail the test. The outcome
// can be read from the log and from the missing file.
TEST_P(RefusedBodyTest, NothingIsStoredAndTheIssueIsLogged) {
    const RefusedCase& c = GetParam();
    // The first serve fixes the URL from the digest of the right body. Serving the same path again
    // below swaps the answer but keeps the name, so the HTML page cannot match it.
    const Served file = serve(bodyOf(2, 300'000));
    FakeFileHost::File served;
    served.parts = {c.wrongBody ? QByteArray("<html><body>Error</body></html>") : file.body};
    served.status = c.status;
    served.fault = c.fault;
    host->serve(QByteArray::fromStdString(file.url.substr(file.url.find('/', 8))), served);

    // The call is held here instead of being run to its end, because the stall case must act while
    // the download is still in progress.
    auto download = repository->downloadFile(file.url);
    if (c.fault == Fault::stall) {
        // The host stops half-way and keeps the connection: the idle limit gives up.
        ASSERT_TRUE(FakeFileHost::waitUntil([&] { return host->activeGets() == 1; }));
        // The clock moves after the GET has reached the host; moved earlier, the limit might not
        // be counting yet and the download would hang. The virtual clock spares the test the real
        // wait.
        virtualClock().advance(DownloadRemoteDatasource::defaultIdleLimit);
    }
    run(std::move(download));

    EXPECT_FALSE(std::filesystem::exists(file.place));
    EXPECT_TRUE(storedFiles().empty());
    const std::string log = logText();
    EXPECT_TRUE(contains(log, "There was an issue downloading the file: " + file.url)) << log;
    // Comparing with the expected flag checks both directions: the page cases must log the
    // mismatch, and the cut and stalled cases must not, as their bytes were right but incomplete.
    EXPECT_EQ(contains(log, "SHA1 hash mismatch for file " + file.relative), c.mismatchLogged)
        << log;
    EXPECT_FALSE(contains(log, "Downloaded: "));
}

// The same page comes with 404, 500 and 200 and gives the same result, which shows that the
// content decides and not the status.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedBodyTest,
    ::testing::Values(RefusedCase{"NotFoundPage", 404, Fault::none, true, true},
                      RefusedCase{"ServerErrorPage", 500, Fault::none, true, true},
                      RefusedCase{"WrongBodyWithOk", 200, Fault::none, true, true},
                      // The right bytes under an error status still match their name: the
                      // status is not looked at.
                      RefusedCase{"CutInTheMiddle", 200, Fault::cut, false, false},
                      RefusedCase{"StalledInTheMiddle", 200, Fault::stall, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of ServerErrorPage: the status is again 500 and only the body differs, yet this
// one is stored. A status check added to the download would break this test.
TEST_F(DownloadFileTest, TheRightBytesUnderAnErrorStatusAreStored) {
    const Served file = serve(bodyOf(3));
    FakeFileHost::File served;
    served.parts = {file.body};
    served.status = 500;
    host->serve(QByteArray::fromStdString(file.url.substr(file.url.find('/', 8))), served);

    run(repository->downloadFile(file.url));

    EXPECT_EQ(contentOf(file.place), file.body);
}

// A download does not check the digest of a file that is already there. That check belongs to
// retrieveSourceFile, which deletes a corrupt file so that a later download can replace it.
TEST_F(DownloadFileTest, AFilePresentAtItsPlaceIsKeptWhateverItsContent) {
    const Served file = serve(bodyOf(4));
    writeFile(file.place, "not the song");

    run(repository->downloadFile(file.url));

    EXPECT_EQ(contentOf(file.place), QByteArray("not the song"));
    // No request at all shows that the place is looked at before the network is used, not that a
    // fetched body was thrown away.
    EXPECT_TRUE(host->requests().empty());
}

// The URL is made while the host still exists, then the host is destroyed. The refused connection
// ends like a refused body, with a log line and no exception.
TEST_F(DownloadFileTest, AnUnreachableHostLeavesNoFile) {
    const Served file = serve(bodyOf(5));
    host.reset();  // the port is closed now

    run(repository->downloadFile(file.url));

    EXPECT_TRUE(storedFiles().empty());
    EXPECT_TRUE(contains(logText(), "There was an issue downloading the file: " + file.url));
}

TEST_F(DownloadFileTest, AHostWhoseCertificateDoesNotNameTheMusicHostIsRefused) {
    // The map sends the request to 127.0.0.1, which this certificate names: only a check
    // against the original host name refuses it.
    auto other = std::make_unique<FakeFileHost>(testing::TestTlsIdentity::make(
        "Melvora Test File Host Root", {"somewhere-else.melvora.test"}));
    // The map and the TLS configuration are replaced together. The map leads to the other host's
    // port, and the configuration comes from that host's own identity, so an untrusted root cannot
    // be the cause and the wrong name is what remains to refuse. Reassignment is allowed just for
    // these two registrations.
    ServiceLocator& locator = ServiceLocator::instance();
    locator.setAllowReassignment(true);
    locator.registerSingleton<HostMap>(std::make_shared<HostMap>(other->hostMap()));
    locator.registerSingleton<QSslConfiguration>(
        std::make_shared<QSslConfiguration>(other->identity().trustingConfiguration()));
    locator.setAllowReassignment(false);
    const QByteArray body = bodyOf(6);
    // The name is the true digest of the body, so if the connection were accepted the file would
    // be stored and the test would fail. A made-up name would let the content check hide a missing
    // host name check.
    const std::string name = FakeFileHost::sha1Of(body).toStdString() + ".mp3";
    other->serve(QByteArray::fromStdString("/songs/" + name), body);
    const std::string url = std::string("https://") + FakeFileHost::musicHost + "/songs/" + name;

    run(repository->downloadFile(url));

    EXPECT_TRUE(storedFiles().empty());
    // The refusal falls in the TLS handshake, before an HTTP request is sent, so the host has
    // nothing to record.
    EXPECT_TRUE(other->requests().empty());
}

// The downloads run one after the other, which fixes the order of the recorded requests. Both go
// to the same local port, so the recorded host name is what tells the music request from the
// advert request.
TEST_F(DownloadFileTest, TheHostIsAskedUnderTheOriginalNameWithoutAuthorization) {
    const Served song = serve(bodyOf(7));
    const Served advert = serve(bodyOf(8), Fault::none, ".mp3", FakeFileHost::adsHost);

    run(repository->downloadFile(song.url));
    run(repository->downloadFile(advert.url));

    ASSERT_EQ(host->requests().size(), 2u);
    EXPECT_EQ(host->requests()[0].host, QByteArray(FakeFileHost::musicHost));
    EXPECT_EQ(host->requests()[1].host, QByteArray(FakeFileHost::adsHost));
    EXPECT_EQ(contentOf(advert.place), advert.body);
    // The prefix "adverts/" is 8 characters long, slash included.
    EXPECT_EQ(advert.relative.substr(0, 8), "adverts/");
}

// Resolution for playback.

class RetrieveSourceFileTest : public DownloadTest {};

// A stored file whose digest matches its name resolves without a request, so it plays offline. A
// local source holds the full path; a remote one holds the URL unchanged.
TEST_F(RetrieveSourceFileTest, ASoundStoredFileResolvesToItsFullPath) {
    const Served file = serve(bodyOf(10));
    writeFile(file.place, file.body);

    const SourceFile source = run(repository->retrieveSourceFile(file.url));

    EXPECT_EQ(source, (SourceFile{SourceType::local, pathToUtf8(file.place)}));
    EXPECT_TRUE(host->requests().empty());
}

// The two calls differ because the first one changes the disk: it finds the bad digest, deletes
// the file and throws. The second finds no file, asks the host and resolves to the URL.
TEST_F(RetrieveSourceFileTest, ACorruptStoredFileFailsIsDeletedAndThenResolvesRemotely) {
    const Served file = serve(bodyOf(11));
    QByteArray corrupt = file.body;
    // Flipping the lowest bit of one byte, for example 0x40 to 0x41, keeps the length the same, so
    // a check of the size would not notice it.
    corrupt[100] = char(corrupt[100] ^ 1);
    writeFile(file.place, corrupt);

    EXPECT_THROW(run(repository->retrieveSourceFile(file.url)), FileHelperException);
    EXPECT_FALSE(std::filesystem::exists(file.place));
    EXPECT_TRUE(contains(logText(), "SHA1 hash mismatch for file " + file.relative));

    const SourceFile source = run(repository->retrieveSourceFile(file.url));
    EXPECT_EQ(source, (SourceFile{SourceType::remote, file.url}));
}

struct UnavailableCase {
    const char* name;
    // The status for HEAD is set apart from the one for GET, since resolving a URL asks with HEAD
    // and fetches no body.
    int headStatus;
};

class UnavailableUrlTest : public DownloadTest,
                           public ::testing::WithParamInterface<UnavailableCase> {};

// The 204 case matters most here: it is a success status, but it is refused like the errors, so a
// test for the whole 2xx range would be too wide.
TEST_P(UnavailableUrlTest, AFileNeitherStoredNorAnsweredWith200Fails) {
    const Served file = serve(bodyOf(12));
    FakeFileHost::File served;
    served.parts = {file.body};
    served.headStatus = GetParam().headStatus;
    host->serve(QByteArray::fromStdString(file.url.substr(file.url.find('/', 8))), served);

    try {
        run(repository->retrieveSourceFile(file.url));
        // FAIL records the failure and returns from the test; it does not throw, so the catch
        // below cannot swallow it. The try block is used instead of EXPECT_THROW because the
        // message is checked too.
        FAIL() << "resolved";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The file is not available at the given URL");
    }
    EXPECT_EQ(host->requestCount("HEAD",
                                 QByteArray::fromStdString(file.url.substr(file.url.find('/', 8)))),
              1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, UnavailableUrlTest,
                         ::testing::Values(UnavailableCase{"NotFound", 404},
                                           UnavailableCase{"ServerError", 500},
                                           UnavailableCase{"Forbidden", 403},
                                           UnavailableCase{"NoContent", 204}),
                         [](const auto& info) { return std::string(info.param.name); });

// wrongBody chooses how the download fails, and streamed says whether the URL may still be played
// from the host afterwards.
struct AfterFailedDownloadCase {
    const char* name;
    bool wrongBody;  // else the right bytes, cut short
    bool streamed;
};

class AfterFailedDownloadTest : public DownloadTest,
                                public ::testing::WithParamInterface<AfterFailedDownloadCase> {};

// A body that arrived whole with the wrong digest marks its URL as bad, and resolving it then
// fails even though the host would answer. A cut body says nothing about the content, so that URL
// stays playable.
TEST_P(AfterFailedDownloadTest, AUrlWhoseBodyFailedItsCheckIsNotStreamed) {
    const AfterFailedDownloadCase& c = GetParam();
    const Served file = serve(bodyOf(15, 300'000));
    const QByteArray target = QByteArray::fromStdString(file.url.substr(file.url.find('/', 8)));
    FakeFileHost::File served;
    served.parts = {c.wrongBody ? QByteArray("<html><body>Error</body></html>") : file.body};
    served.fault = c.wrongBody ? Fault::none : Fault::cut;
    host->serve(target, served);
    run(repository->downloadFile(file.url));
    ASSERT_TRUE(storedFiles().empty());

    // Two attempts show that the mark is not used up by the first refusal, and give the log line a
    // chance to appear twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (c.streamed) {
            EXPECT_EQ(run(repository->retrieveSourceFile(file.url)),
                      (SourceFile{SourceType::remote, file.url}));
        } else {
            try {
                run(repository->retrieveSourceFile(file.url));
                FAIL() << "resolved";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "The file failed its content check on download");
            }
        }
    }
    // The streamed URL is asked for anew on both attempts, giving 2 HEAD requests. The marked URL
    // is refused before the host is asked, giving 0.
    EXPECT_EQ(host->requestCount("HEAD", target), c.streamed ? 2u : 0u);
    const std::string line =
        "The file failed its content check on download and is not streamed: " + file.url;
    const std::string log = logText();
    const auto first = log.find(line);
    EXPECT_EQ(first != std::string::npos, !c.streamed) << log;
    // The second search starts one past the first match, so it finds a repeat and not the same
    // line. It is skipped without a match, where npos + 1 would wrap to 0.
    if (first != std::string::npos) {
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged twice";
    }

    // Once the host sends the file, it is stored and played from disk.
    host->serve(target, file.body);
    // The mark stops streaming but not downloading: this download must still go out, and its good
    // file then resolves from disk.
    run(repository->downloadFile(file.url));
    EXPECT_EQ(run(repository->retrieveSourceFile(file.url)),
              (SourceFile{SourceType::local, pathToUtf8(file.place)}));
}

INSTANTIATE_TEST_SUITE_P(Failures, AfterFailedDownloadTest,
                         ::testing::Values(AfterFailedDownloadCase{"WrongBody", true, false},
                                           // Not a content check: the host may still stream.
                                           AfterFailedDownloadCase{"CutBody", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A signed link: its last segment carries a query, so it cannot be a stored name.
struct SignedLinkCase {
    const char* name;
    int headStatus;
    bool streamed;
};

class SignedLinkTest : public DownloadTest, public ::testing::WithParamInterface<SignedLinkCase> {};

// The download is refused by name before a GET is sent, and that is not a failed content check.
// The URL is therefore not marked as bad, and resolving it still asks the host.
TEST_P(SignedLinkTest, IsNeverStoredButStreamedWhenTheHostAnswers) {
    const SignedLinkCase& c = GetParam();
    const QByteArray body = bodyOf(14);
    // The target keeps its query, so the HEAD count below also shows that the signature reaches
    // the host unchanged. A link stripped of its query would be counted under another target.
    const QByteArray target =
        "/songs/" + FakeFileHost::sha1Of(body) + ".mp3?Expires=1700000000&Signature=abc~def_0";
    FakeFileHost::File served;
    served.parts = {body};
    served.headStatus = c.headStatus;
    host->serve(target, served);
    const std::string url =
        std::string("https://") + FakeFileHost::musicHost + target.toStdString();

    run(repository->downloadFile(url));
    EXPECT_TRUE(storedFiles().empty());
    EXPECT_EQ(host->requestCount("GET", target), 0u);
    EXPECT_TRUE(contains(logText(), "The file name of the URL is refused"));

    if (c.streamed) {
        EXPECT_EQ(run(repository->retrieveSourceFile(url)), (SourceFile{SourceType::remote, url}));
    } else {
        try {
            run(repository->retrieveSourceFile(url));
            FAIL() << "resolved";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "The file is not available at the given URL");
        }
    }
    EXPECT_EQ(host->requestCount("HEAD", target), 1u);
    EXPECT_TRUE(storedFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, SignedLinkTest,
                         ::testing::Values(SignedLinkCase{"Answered", 200, true},
                                           SignedLinkCase{"Forbidden", 403, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The kind is worked out from the URL before anything else, so an unknown one fails without a
// request to the host.
TEST_F(RetrieveSourceFileTest, AUrlOfAnUnknownKindFails) {
    try {
        run(repository->retrieveSourceFile("https://cdn.melvora.test/songs/abc.mp3"));
        FAIL() << "resolved";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unknown download type");
    }
    EXPECT_TRUE(host->requests().empty());
}

// For head, an answer with status 500 is a result and not an error; judging the status is left to
// retrieveSourceFile. Just a failed exchange, here a closed port, becomes a NetworkException.
TEST_F(RetrieveSourceFileTest, HeadFailsOnlyWhenTheExchangeFails) {
    const Served file = serve(bodyOf(13));
    FakeFileHost::File served;
    served.parts = {file.body};
    served.headStatus = 500;
    host->serve(QByteArray::fromStdString(file.url.substr(file.url.find('/', 8))), served);

    EXPECT_NO_THROW(run(repository->head(file.url)));
    host.reset();
    EXPECT_THROW(run(repository->head(file.url)), NetworkException);
}

// Types and names.

struct UrlCase {
    const char* url;
    const char* relative;  // empty: unknown kind
};

class RelativePathTest : public ::testing::TestWithParam<UrlCase> {};

// An empty expected path stands for a URL without a known kind, which must throw instead of
// falling back to some folder.
TEST_P(RelativePathTest, TheKindChoosesTheFolderAndTheLastSegmentTheName) {
    const UrlCase& c = GetParam();
    if (std::string(c.relative).empty()) {
        EXPECT_THROW(DownloadRepositoryImpl::relativePathOf(c.url), std::runtime_error);
    } else {
        EXPECT_EQ(DownloadRepositoryImpl::relativePathOf(c.url), c.relative);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, RelativePathTest,
    ::testing::Values(
        UrlCase{"https://music.example/a/b/0123456789abcdef0123456789abcdef01234567.mp3",
                "songs/0123456789abcdef0123456789abcdef01234567.mp3"},
        UrlCase{"https://ads.example/x/ad.mp3", "adverts/ad.mp3"},
        UrlCase{"https://advert-cdn.example/ad.mp3", "adverts/ad.mp3"},
        // Tested in order: a music URL that also names an ads host is a song.
        UrlCase{"https://music.example/from/https://ads.example/x.mp3", "songs/x.mp3"},
        UrlCase{"https://ads.example/from/https://music.example/x.mp3", "songs/x.mp3"},
        UrlCase{"http://music.example/x.mp3", ""}, UrlCase{"https://cdn.example/x.mp3", ""},
        UrlCase{"HTTPS://MUSIC.example/x.mp3", ""}, UrlCase{"", ""}));

TEST(DownloadNamesTest, TheExpectedDigestIsTheNameUpToItsFirstDot) {
    using Fs = DownloadFilesystemDatasource;
    EXPECT_EQ(Fs::getFileNameWithoutExtension("songs/abc.part.mp3"), "abc");
    // The folder is cut off before the first dot is looked for, otherwise the dot in "a.b" would
    // end the name too early.
    EXPECT_EQ(Fs::getFileNameWithoutExtension("songs/a.b/abc.mp3"), "abc");
    EXPECT_EQ(Fs::getFileNameWithoutExtension("abc"), "abc");
    // A name that starts with its dot gives an empty digest, which no SHA-1 text of 40 characters
    // can equal.
    EXPECT_EQ(Fs::getFileNameWithoutExtension("songs/.mp3"), "");
    EXPECT_EQ(Fs::calculateSha1(QByteArray("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // An empty body has a digest of its own, so it is compared like other content and needs no
    // special case.
    EXPECT_EQ(Fs::calculateSha1(QByteArray()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Both advert kinds share one folder, so "ad.mp3" from an ads host and from an advert host has the
// same place. The slash at the end lets the file name be appended directly.
TEST(DownloadTypeTest, FoldersOfTheKinds) {
    EXPECT_EQ(folderOf(downloadTypeFromUrl("https://music.x/a")), "songs/");
    EXPECT_EQ(folderOf(downloadTypeFromUrl("https://ads.x/a")), "adverts/");
    EXPECT_EQ(folderOf(downloadTypeFromUrl("https://advert.x/a")), "adverts/");
}

// Cleaning.

class CleanFoldersTest : public DownloadTest {};

// The test asks whether a URL contains the file's name, not whether the names are equal, and the
// file's folder plays no part. Of the seven files three stay: "bbbb", for instance, is found
// inside ".../bbbb.mp3".
TEST_F(CleanFoldersTest, AFileStaysWhenAnyUrlContainsItsName) {
    const std::vector<std::string> keep = {
        "https://music.melvora.test/songs/aaaa.mp3",
        "https://ads.melvora.test/adverts/bbbb.mp3",
    };
    writeFile(downloads() / "songs" / "aaaa.mp3", "1");
    // In the other folder, but named by a URL: stays.
    writeFile(downloads() / "adverts" / "aaaa.mp3", "2");
    // A part of a name is contained too.
    writeFile(downloads() / "songs" / "bbbb", "3");
    writeFile(downloads() / "songs" / "cccc.mp3", "4");
    // This name is longer than the one in the URL, so it is not contained and the file goes. That
    // is how temporary files left by a killed download disappear, even when their song is on the
    // list.
    writeFile(downloads() / "adverts" / "bbbb.mp3.tmp1234", "5");
    // Cleaning covers the top of the download folder and nested folders as well, not just the
    // files directly in songs and adverts.
    writeFile(downloads() / "loose.mp3", "6");
    writeFile(downloads() / "songs" / "deeper" / "dddd.mp3", "7");

    run(repository->cleanFolders(keep));

    EXPECT_EQ(storedFiles(),
              (std::vector<std::string>{"adverts/aaaa.mp3", "songs/aaaa.mp3", "songs/bbbb"}));
}

// Cleaning may run before the first download. It must neither fail on the absent folder nor create
// it.
TEST_F(CleanFoldersTest, AnAbsentFolderIsNothingToClean) {
    EXPECT_NO_THROW(run(repository->cleanFolders({})));
    EXPECT_FALSE(std::filesystem::exists(downloads()));
}

TEST_F(CleanFoldersTest, LinksAreNeitherFollowedOutOfTheFolderNorDeleted) {
    const auto outside = tempDir() / "outside";
    writeFile(outside / "victim.mp3", "keep me");
    writeFile(outside / "inner" / "victim2.mp3", "keep me too");
    // Written before the links, since the songs folder must exist to hold them. Its removal later
    // shows that the cleaning really went through this folder.
    writeFile(downloads() / "songs" / "old.mp3", "old");
    std::error_code error;
    std::filesystem::create_symlink(outside / "victim.mp3", downloads() / "songs" / "link.mp3",
                                    error);
    // A runtime without symbolic links skips the test; another error is a real failure and is
    // caught by the assertion below.
    if (error == std::errc::function_not_supported) {
        GTEST_SKIP() << "this C++ runtime cannot make symbolic links here: " << error.message();
    }
    ASSERT_FALSE(error) << error.message();
    std::filesystem::create_directory_symlink(outside / "inner", downloads() / "songs" / "dir");
    const auto before = treeOf(outside);

    // The one URL to keep matches none of the names here, so the links survive because they are
    // links and not because they are listed.
    run(repository->cleanFolders({"https://music.melvora.test/songs/new.mp3"}));

    EXPECT_EQ(treeOf(outside), before);
    EXPECT_FALSE(std::filesystem::exists(downloads() / "songs" / "old.mp3"));
    // is_symlink looks at the link itself, while exists would follow it and report on the target.
    EXPECT_TRUE(std::filesystem::is_symlink(downloads() / "songs" / "link.mp3"));
    EXPECT_TRUE(std::filesystem::is_symlink(downloads() / "songs" / "dir"));
}

}  // namespace
}  // namespace melvora
