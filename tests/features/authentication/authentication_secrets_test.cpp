/*
 * Checks that PINs, tokens and the refresh key taken from a token's subject stay out of the log,
 * on paths that succeed as well as on those that fail. Each test scripts the server's answers in
 * the order the calls will use them, drives the cubit or the repository, and then reads the whole
 * log as text. The searches for secrets are paired with searches for the masked lines, since an
 * empty log would satisfy the first kind alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "authentication_test_fixture.hpp"
#include "melvora_core/failures/exceptions.hpp"

namespace melvora {
namespace {

using testing::FakeApiServer;

class AuthenticationSecretsTest : public testing::AuthenticationTest {};

TEST_F(AuthenticationSecretsTest, LogNeverHoldsAPinATokenOrARefreshKey) {
    const std::string first = jwt("zone-key-8841");
    const std::string second = jwt("zone-key-5520");
    // The control character makes the JSON parser quote what it read last.
    const QByteArray unreadable = "{\"token\":\"TOKEN-SECRET-3\x01\"}";
    // One answer per post, in order: PIN refused, PIN answer unreadable, PIN accepted, token
    // renewed, renewal unreadable, renewal refused. The status follows from the body: those with
    // "error" go out as 422 and the rest as 200, so the unreadable ones fail in the parser and not
    // on their status.
    for (const QByteArray& answer :
         {QByteArray(R"({"error":"Invalid PIN"})"), unreadable, tokenAnswer(first),
          tokenAnswer(second), unreadable, QByteArray(R"({"error":"Invalid key"})")}) {
        const int status = answer.contains("error") ? 422 : 200;
        server->script("POST", "/auth/player", {status, answer});
    }
    server->script("GET", "/players/data", {200, playerDataAnswer("Centro")});

    EXPECT_THROW(run(cubit->validatePin("482913")), RemoteRequestException);
    EXPECT_THROW(run(cubit->validatePin("735102")), ParsingException);
    run(cubit->validatePin("591827"));
    run(cubit->initialize());  // renewed to the second token
    EXPECT_EQ(http->token(), second);
    run(cubit->initialize());  // unreadable answer: passed over
    EXPECT_THROW(run(cubit->initialize()), AuthenticationException);  // refused
    // Three PIN posts, three refresh posts and two fetches of the player data, one for each
    // initialize that got past the token.
    EXPECT_EQ(server->requests().size(), 8u);

    const std::string log = logText();
    // The signature of the first token is searched for by itself too, so that a token logged in
    // part is also noticed.
    for (const std::string& secret :
         {std::string("482913"), std::string("735102"), std::string("591827"), first, second,
          first.substr(first.rfind('.') + 1), std::string("TOKEN-SECRET-3"),
          std::string("zone-key-8841"), std::string("zone-key-5520")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
    EXPECT_NE(log.find("Validating pin: *****"), std::string::npos);
    EXPECT_NE(log.find("/auth/player?code=*****"), std::string::npos);
    EXPECT_NE(log.find("/auth/player?key=*****"), std::string::npos);
    EXPECT_NE(log.find("authorization: *****"), std::string::npos);
    EXPECT_NE(log.find("Response Body: *****"), std::string::npos);
}

// The key is searched for in plain and in percent-encoded form, because masking one spelling could
// leave the other in the log.
TEST_F(AuthenticationSecretsTest, RefreshKeyWithSpacesDelimitersAndNonAsciiStaysMasked) {
    const std::string key = "zone 17/a&b=ñandú TAIL-9";
    // Both places are needed: the refresh reads the stored token to get its key, while the
    // request's authorization comes from the token held by the HTTP helper.
    run(common->set("token", jwt(key)));
    http->setToken(jwt(key));
    server->script("POST", "/auth/player", {500, R"({"error":"try later"})"});
    FakeApiServer::Reply silence;
    silence.never = true;
    server->script("POST", "/auth/player", silence);

    EXPECT_THROW(run(repository->refreshToken()), RemoteRequestException);
    auto timingOut = repository->refreshToken();
    // The count includes the first refresh, so 2 means that the silent request has arrived.
    // Advancing the clock earlier could pass the time-out before it had started.
    ASSERT_TRUE(server->waitForRequests(2));
    virtualClock().advance(HttpHelper::defaultTimeout);
    EXPECT_THROW(run(std::move(timingOut)), RemoteRequestException);

    // The port may end in the same digits as the key ("...:33517/auth"), so the
    // server's address is taken out before looking for pieces of the key.
    const std::string base = server->baseUrl().toString().toStdString();
    std::string withoutBase = logText();
    // Ends because the replacement does not contain the address, so every pass leaves one
    // occurrence fewer.
    for (auto at = withoutBase.find(base); at != std::string::npos; at = withoutBase.find(base)) {
        withoutBase.replace(at, base.size(), "BASE");
    }
    for (const char* piece : {"zone 17", "zone%2017", "17/a", "17%2Fa", "a&b", "a%26b", "b%3D",
                              "ñandú", "%C3%B1", "TAIL-9"}) {
        EXPECT_EQ(withoutBase.find(piece), std::string::npos) << piece << " in\n" << withoutBase;
    }
    // The line break straight after the mask shows that no remainder of the key follows it.
    EXPECT_NE(withoutBase.find("Request: POST BASE/auth/player?key=*****\n"), std::string::npos)
        << withoutBase;
    EXPECT_NE(
        withoutBase.find("didn't response in time for the POST to BASE/auth/player?key=*****\n"),
        std::string::npos)
        << withoutBase;
}

}  // namespace
}  // namespace melvora
