/*
 * Checks how a PIN becomes a stored token, how that token is renewed, and where start-up finds a
 * token when none is stored. The calls go through the cubit, the repository or the remote source
 * to fake servers, and the tests then compare the requests received with two separate places: the
 * token in the store and the token the HTTP helper sends. Those two can differ, since a PIN fills
 * just the store while a refresh needs the stored token for its key. Several tests call wire() to
 * point the objects at another server, and the store keeps its contents across that.
 */
#include <gtest/gtest.h>

#include <QUrlQuery>
#include <chrono>
#include <filesystem>
#include <string>

#include "authentication_test_fixture.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/failures/failures.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeApiServer;
using testing::TestTlsIdentity;
namespace fs = std::filesystem;

class AuthenticationTokenTest : public testing::AuthenticationTest {
protected:
    // The failure `task` ends with, as T (fails the test otherwise).
    template <class T, class Result>
    T failure(QCoro::Task<Result> task) {
        try {
            run(std::move(task));
            ADD_FAILURE() << "the task succeeded";
        } catch (const T& error) {
            // Returned by value, because the caught object is gone once the handler ends. An
            // exception of another type is not caught here and fails the test by itself.
            return error;
        }
        // Reached only after the task succeeded. ADD_FAILURE records the failure but does not
        // stop, and there is no T to return, so the throw ends the test.
        throw std::logic_error("unreachable");
    }
};

TEST_F(AuthenticationTokenTest, PinIsPostedAsCodeWithAnEmptyObjectAndTheTokenStored) {
    const std::string token = jwt("zone-17");
    server->script("POST", "/auth/player", {200, tokenAnswer(token)});

    run(cubit->validatePin("482913"));

    ASSERT_EQ(server->requests().size(), 1u);
    const auto& request = server->requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/auth/player");
    EXPECT_EQ(request.query, "code=482913");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    // No token is set in the HTTP helper yet, so the PIN request has to go out without the header.
    EXPECT_FALSE(request.header("authorization").has_value());
    EXPECT_EQ(stored("token"), token);
    EXPECT_EQ(http->token(), "") << "the start-up sequence loads the token";
    // A failed PIN leaves the route at "/pin", as the next tests check, so "/" here shows that
    // success moved on.
    EXPECT_EQ(currentRoute(), "/");
    EXPECT_EQ(logMessages("INFO", "Validating pin: "),
              std::vector<std::string>{"Validating pin: *****"});
}

// The 422 keeps its status, its issue and the server's own text on the way through the cubit, so a
// caller can tell a wrong PIN from a lost connection.
TEST_F(AuthenticationTokenTest, WrongPinReachesTheCallerAsUnprocessableEntity) {
    server->script("POST", "/auth/player", {422, R"({"error":"Invalid PIN"})"});

    const auto error = failure<RemoteRequestException>(cubit->validatePin("000000"));

    EXPECT_EQ(error.statusCode(), 422);
    EXPECT_EQ(error.issue(), RemoteRequestIssue::unprocessableEntity);
    EXPECT_NE(error.message().find("Invalid PIN"), std::string::npos);
    EXPECT_FALSE(stored("token").has_value());
    EXPECT_EQ(currentRoute(), "/pin");
}

TEST_F(AuthenticationTokenTest, PinRequestWithoutConnectionOrAnswerIsNoInternetConnection) {
    // Connection refused is a client error of kind "other" (it is passed on unchanged); the
    // failures without connection are a handshake that fails and a server that never
    // answers within the request time-out.
    {
        SCOPED_TRACE("time-out");
        FakeApiServer::Reply silence;
        silence.never = true;
        server->script("POST", "/auth/player", silence);
        // The task is kept and not awaited at once: a QCoro task starts running when it is
        // created, so the request goes out while the test still has control of the clock.
        auto task = cubit->validatePin("482913");
        ASSERT_TRUE(server->waitForRequests(1));
        // Moves the virtual clock by the whole request time-out, so the test does not wait in real
        // time.
        virtualClock().advance(HttpHelper::defaultTimeout);
        EXPECT_THROW(run(std::move(task)), NoInternetConnectionFailure);
    }
    {
        SCOPED_TRACE("TLS handshake");
        // The identity is made on the spot, so the client has no reason to accept it and the
        // handshake fails.
        const auto identity = TestTlsIdentity::make();
        FakeApiServer untrusted(identity);
        wire(untrusted.baseUrl());
        EXPECT_THROW(run(cubit->validatePin("482913")), NoInternetConnectionFailure);
        // The handshake fails before any HTTP request is read, so the PIN never reached this
        // server.
        EXPECT_TRUE(untrusted.requests().empty());
    }
    {
        SCOPED_TRACE("connection refused");
        wire(closedPort());
        const auto error = failure<RemoteRequestException>(cubit->validatePin("482913"));
        EXPECT_EQ(error.issue(), RemoteRequestIssue::other);
    }
    // None of the three failures may leave a token behind or leave the PIN page.
    EXPECT_FALSE(stored("token").has_value());
    EXPECT_EQ(currentRoute(), "/pin");
}

TEST_F(AuthenticationTokenTest, EmptyTokenFailsThePinButIsAcceptedByARefresh) {
    // This one reply answers both requests of the test, the PIN and the later refresh: the last
    // scripted reply stays in use.
    server->script("POST", "/auth/player", {200, tokenAnswer("")});

    const auto error = failure<ParsingException>(cubit->validatePin("482913"));
    EXPECT_EQ(error.message(),
              "It was not possible to parse the getToken response in the route: "
              "/auth/player?code=*****");
    // The body is masked as a whole here, since a token answer that cannot be used may still hold
    // a token.
    EXPECT_EQ(error.responseBody(), "*****");
    EXPECT_FALSE(stored("token").has_value());
    EXPECT_EQ(currentRoute(), "/pin");

    const std::string token = jwt("zone-17");
    run(common->set("token", token));
    http->setToken(token);
    // The refresh hands the empty token to the HTTP helper but leaves the stored one alone, so the
    // next start still has a token to renew.
    EXPECT_EQ(run(repository->refreshToken()), "");
    EXPECT_EQ(http->token(), "");
    EXPECT_EQ(stored("token"), token);
}

TEST_F(AuthenticationTokenTest, UnreadableTokenAnswersAreParsingFailuresOfTheirRoute) {
    struct Case {
        const char* name;
        QByteArray body;
    };
    // In order: a text cut off before its closing quote, an object without the member, a number in
    // place of the text, and an array around the value. All four come with status 200, so it is
    // the reading that fails.
    const Case cases[] = {
        {"not JSON", R"({"token":"abc)"},
        {"no token", R"({"jwt":"abc"})"},
        {"token not a text", R"({"token":7})"},
        {"not an object", R"(["abc"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, since the last scripted reply would otherwise go on
        // answering in the next one.
        FakeApiServer answering;
        answering.script("POST", "/auth/player", {200, c.body});
        wire(answering.baseUrl());
        // Calls the remote source directly, so neither the store nor a JWT is needed; "zone-17"
        // below is passed as the key itself. The message names the call and the route, with the
        // secret masked.
        EXPECT_EQ(failure<ParsingException>(remote->getToken("482913")).message(),
                  "It was not possible to parse the getToken response in the route: "
                  "/auth/player?code=*****");
        const auto refresh = failure<ParsingException>(remote->refreshToken("zone-17"));
        EXPECT_EQ(refresh.message(),
                  "It was not possible to parse the refreshToken response in the route: "
                  "/auth/player?key=*****");
        EXPECT_EQ(refresh.responseBody(), "*****");
    }
}

TEST_F(AuthenticationTokenTest, RefreshSendsTheSubjectAsKeyWithTheCurrentTokenAndNoHooks) {
    int refreshHookCalls = 0;
    HttpHooks hooks;
    // The hook only counts its calls. If the refresh went through it, the count would rise and the
    // returned text would show up as a token.
    hooks.onRefreshToken = [&refreshHookCalls]() -> QCoro::Task<std::string> {
        ++refreshHookCalls;
        co_return std::string("from-hook");
    };
    wire(server->baseUrl(), hooks);
    const std::string old = jwt("zone 17/a&b");
    const std::string renewed = jwt("zone-17");
    run(common->set("token", old));
    http->setToken(old);
    server->script("POST", "/auth/player", {200, tokenAnswer(renewed)});
    // Used by the second refresh: a 401, the answer that could lead a client to renew its token.
    server->script("POST", "/auth/player", {401, "{}"});

    EXPECT_EQ(run(repository->refreshToken()), renewed);
    EXPECT_EQ(http->token(), renewed);
    EXPECT_EQ(stored("token"), renewed);
    const auto& request = server->requests().at(0);
    // The query is decoded by a URL parser and not compared as text. An "&" left unescaped in
    // "zone 17/a&b" would split it into two parameters, and the list would no longer match.
    const QUrlQuery query(request.query);
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded),
              (QList<std::pair<QString, QString>>{{"key", "zone 17/a&b"}}))
        << "the key travels whole as one parameter";
    EXPECT_EQ(request.body, "{}");
    // The header has to carry the old token: the renewed one is known only once this request is
    // answered.
    EXPECT_EQ(request.header("authorization"), QByteArray::fromStdString("Bearer " + old));

    // A refused refresh does not start another refresh.
    const auto error = failure<RemoteRequestException>(repository->refreshToken());
    EXPECT_EQ(error.issue(), RemoteRequestIssue::unauthorized);
    EXPECT_EQ(refreshHookCalls, 0);
    EXPECT_EQ(stored("token"), renewed);
}

TEST_F(AuthenticationTokenTest, RefreshOfATokenThatIsNotAJwtWithASubjectFailsWithoutTraffic) {
    // The first text has no dots at all. The second has three parts, but its payload holds "exp"
    // and no subject, so there is no key to send.
    for (const std::string& token :
         {std::string("not-a-jwt"), base64Url("{}") + "." + base64Url(R"({"exp":1})") + ".s"}) {
        SCOPED_TRACE(token);
        run(common->set("token", token));
        EXPECT_THROW(run(repository->refreshToken()), std::invalid_argument);
    }
    // With nothing stored, the error comes from the local read and has a different type from that
    // of an unreadable token. Both statements stand in one block because the deletion has to come
    // first.
    EXPECT_THROW(
        {
            run(common->deleteKey("token"));
            run(repository->refreshToken());
        },
        LocalRequestException);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(AuthenticationTokenTest, StoredTokenIsLoadedAndRenewedAtStart) {
    const std::string old = jwt("zone-17");
    const std::string renewed = jwt("zone-17-renewed");
    // Only the store is filled. The old token in the request's header shows that initializeToken
    // loaded it into the HTTP helper before the refresh.
    run(common->set("token", old));
    server->script("POST", "/auth/player", {200, tokenAnswer(renewed)});

    run(repository->initializeToken());

    EXPECT_EQ(server->requests().at(0).query, "key=zone-17");
    EXPECT_EQ(server->requests().at(0).header("authorization"),
              QByteArray::fromStdString("Bearer " + old));
    EXPECT_EQ(http->token(), renewed);
    EXPECT_EQ(stored("token"), renewed);
}

TEST_F(AuthenticationTokenTest, LegacyTokenInTheDocumentsFolderBecomesTheStoredToken) {
    const std::string legacy = jwt("zone-legacy");
    writeFile(directories->documentsDirectory() / "auth.token", legacy);
    // Refused by a server error: the legacy token stays as it is.
    server->script("POST", "/auth/player", {500, "{}"});

    run(repository->initializeToken());

    // The legacy text is stored and put to use although the renewal failed, so a server error at
    // the first start does not lose it.
    EXPECT_EQ(stored("token"), legacy);
    EXPECT_EQ(http->token(), legacy);
    EXPECT_EQ(server->requests().at(0).query, "key=zone-legacy");
    EXPECT_TRUE(fs::exists(directories->documentsDirectory() / "auth.token"))
        << "legacy files are only read";
}

TEST_F(AuthenticationTokenTest, LegacySearchPassesOverEmptyAndOversizedFilesInItsOrder) {
    const std::string inSupport = jwt("zone-support");
    const std::string inDesktopPlayer = jwt("zone-desktop");
    // The files follow the search order: empty, too large, a folder in place of a file, not UTF-8,
    // and at last a usable token in the desktop player's folder.
    writeFile(directories->temporaryDirectory() / "auth.token", "");
    // The padding brings the file to exactly maxTextFileSize + 1 bytes, one over the limit. It
    // starts with a token, so reading just a part of it would store the wrong one.
    writeFile(directories->supportDirectory() / "auth.token",
              inSupport + std::string(FileHelper::maxTextFileSize + 1 - inSupport.size(), ' '));
    fs::create_directories(directories->documentsDirectory() / "auth.token");  // a folder
    writeFile(directories->supportDirectory() / "Melvora" / "Melvora Player" / "auth.token",
              inDesktopPlayer);
    writeFile(directories->systemDownloadsDirectory() / "auth.token", "\xff\xfe");
    server->script("POST", "/auth/player", {500, "{}"});

    run(repository->initializeToken());

    EXPECT_EQ(stored("token"), inDesktopPlayer);
    const auto warnings = logMessages("WARNING", "File Manager: File ");
    // The oversized file and the one with bad bytes each log a warning, in search order. The empty
    // file and the folder add none with this prefix.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("is too big"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("is not UTF-8 text"), std::string::npos) << warnings[1];
}

TEST_F(AuthenticationTokenTest, LegacyTokenTextIsTrimmedAndPassedOverWithControlCharacters) {
    const std::string legacy = jwt("zone-legacy");
    struct Candidate {
        fs::path folder;
        std::string text;
    };
    // In the order of the search; only the last one holds a usable token.
    const Candidate candidates[] = {
        {directories->temporaryDirectory(), " \t\r\n"},
        {directories->supportDirectory(), legacy.substr(0, 10) + "\r\n" + legacy.substr(10)},
        {directories->documentsDirectory(), legacy + "\x01"},
        {directories->systemDownloadsDirectory(), "\x7f" + legacy},
        {directories->supportDirectory() / "Melvora" / "Melvora Player",
         "\xef\xbb\xbf\r\n " + legacy + "\t\r\n"},
    };
    for (const auto& candidate : candidates) {
        writeFile(candidate.folder / "auth.token", candidate.text);
    }
    server->script("POST", "/auth/player", {500, "{}"});

    run(repository->initializeToken());

    EXPECT_EQ(stored("token"), legacy);
    EXPECT_EQ(http->token(), legacy);
    // One request means that the rejected candidates were not tried against the server.
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].query, "key=zone-legacy");
    EXPECT_EQ(server->requests()[0].header("authorization"),
              QByteArray::fromStdString("Bearer " + legacy));
}

TEST_F(AuthenticationTokenTest, LegacyTokenWithControlCharactersOnlyIsNotFound) {
    // The line break stands between the token and more text, so trimming the ends cannot remove
    // it. The whole file is passed over, and the part before the break is not taken as a token.
    writeFile(directories->documentsDirectory() / "auth.token", jwt("zone-legacy") + "\r\nx: 1");

    const auto error = failure<AuthenticationException>(repository->initializeToken());

    EXPECT_EQ(error.issue(), AuthenticationExceptionIssue::notFound);
    EXPECT_FALSE(stored("token").has_value());
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(AuthenticationTokenTest, LegacyCandidatesFollowTheEarlierPlayersInOrder) {
    const auto candidates = repository->legacyTokenCandidates();
    const auto support = directories->supportDirectory().string();
    // The expected paths are joined as text with the platform's separator, so the list is built
    // without the repository's own joining.
    const std::string sep(1, char(fs::path::preferred_separator));
    const auto in = [&sep](const fs::path& folder) {
        return fs::path(folder.string() + sep + "auth.token");
    };
    std::vector<fs::path> expected;
    for (const auto& folder : AuthenticationRepositoryImpl::androidLegacyFolders()) {
        // No separator is added here, so the Android folder texts have to end with their own.
        expected.push_back(fs::path(folder.string() + "auth.token"));
        // On the machine that runs the tests these folders must not exist, since a token found
        // there would come before the files the other tests write.
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }
    expected.push_back(fs::current_path() / "auth.token");
    expected.push_back(in(directories->temporaryDirectory()));
    expected.push_back(in(directories->supportDirectory()));
    expected.push_back(in(directories->documentsDirectory()));
    expected.push_back(in(directories->systemDownloadsDirectory()));
    expected.push_back(
        fs::path(support + sep + "Melvora" + sep + "Melvora Player" + sep + "auth.token"));
    EXPECT_EQ(candidates, expected);
    // Four Android folders and the six paths added after them. The count notices a change to the
    // Android list, which the comparison above would follow without complaint.
    EXPECT_EQ(expected.size(), 10u);
}

TEST_F(AuthenticationTokenTest, TokenInTheWorkingFolderIsFoundBeforeThePlatformFolders) {
    // The working folder belongs to the whole process, so it is remembered here and put back
    // before the checks; otherwise later tests would search in the wrong place.
    const fs::path before = fs::current_path();
    const fs::path working = tempDir() / "working";
    fs::create_directories(working);
    writeFile(working / "auth.token", "working-folder-token");
    writeFile(directories->temporaryDirectory() / "auth.token", "temporary-folder-token");
    server->script("POST", "/auth/player", {500, "{}"});
    fs::current_path(working);
    // Holds back an exception until the folder is restored. The name hides the fixture's failure()
    // helper within this test.
    std::exception_ptr failure;
    try {
        run(repository->initializeToken());
    } catch (...) {
        failure = std::current_exception();
    }
    fs::current_path(before);

    // The text is not a JWT, so it has no subject to refresh with, yet initializeToken must still
    // end normally and keep it.
    EXPECT_FALSE(failure);
    EXPECT_EQ(stored("token"), "working-folder-token");
}

TEST_F(AuthenticationTokenTest, NoTokenAnywhereIsNotFoundWithAWarning) {
    const auto error = failure<AuthenticationException>(repository->initializeToken());

    EXPECT_EQ(error.issue(), AuthenticationExceptionIssue::notFound);
    EXPECT_EQ(error.message(),
              "It was not possible to fetch any Token, from local storage nor filesystem");
    // Compares the whole list of warnings, so the search through the missing files may not log any
    // of its own.
    EXPECT_EQ(logMessages("WARNING"),
              std::vector<std::string>{
                  "It was not possible to fetch any Token, from local storage nor filesystem"});
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(http->token(), "");
}

TEST_F(AuthenticationTokenTest, TokenRefusedWith422IsDeletedAndNotRefreshed) {
    run(common->set("token", jwt("zone-17")));
    // The 422 is a final refusal of the key: the token is deleted, so the next start does not try
    // it again. The following test covers the failures that must not do this.
    server->script("POST", "/auth/player", {422, R"({"error":"Invalid key"})"});

    const auto error = failure<AuthenticationException>(repository->initializeToken());

    EXPECT_EQ(error.issue(), AuthenticationExceptionIssue::notRefreshed);
    EXPECT_EQ(error.message(), "It was not possible to refresh the Token");
    EXPECT_FALSE(stored("token").has_value());
    EXPECT_EQ(logMessages("WARNING", "It was not possible to refresh the Token").size(), 1u);
}

TEST_F(AuthenticationTokenTest, OtherRefreshFailuresKeepTheToken) {
    struct Case {
        const char* name;
        int status;
        QByteArray body;
    };
    // Status 401 and 402 also count as passing failures here, and so does a 200 whose body cannot
    // be read. Deleting the token in one of these cases would force a new PIN.
    const Case cases[] = {
        {"server error", 500, "{}"},
        {"unauthorized", 401, "{}"},
        {"suspended", 402, "{}"},
        {"unreadable answer", 200, "<html>"},
    };
    const std::string token = jwt("zone-17");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApiServer answering;
        answering.script("POST", "/auth/player", {c.status, c.body});
        wire(answering.baseUrl());
        run(common->set("token", token));
        EXPECT_NO_THROW(run(repository->initializeToken()));
        // One request per start: a failed renewal is not repeated.
        EXPECT_EQ(answering.requests().size(), 1u);
        EXPECT_EQ(stored("token"), token);
        EXPECT_EQ(http->token(), token);
    }
    // The token stored in the last pass of the loop is still there, so it is not set again. Even
    // without a connection, start-up loads it and goes on.
    wire(closedPort());
    EXPECT_NO_THROW(run(repository->initializeToken()));
    EXPECT_EQ(http->token(), token);
}

}  // namespace
}  // namespace melvora
