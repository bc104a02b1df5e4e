/*
 * Drives PIN validation, token refresh and start-up against a scripted fake server, then searches
 * the captured log and the exception messages for secrets. Replies are queued before the calls
 * that use them, so the script order has to match the call order. The tests look for what must be
 * missing as well as for the masked text that must stand in its place. The parameterized suite at
 * the end covers server answers that quote a secret in their body.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "authentication_test_fixture.hpp"
#include "melvora_core/failures/exceptions.hpp"

namespace melvora {
namespace {

using testing::FakeApiServer;

class AuthenticationSecretsTest : public testing::AuthenticationTest {};

TEST_F(AuthenticationSecretsTest, LogNeverHoldsAPinATokenOrARefreshKey) {
    // Two tokens with different subjects, so that the log is searched for the token from the PIN
    // as well as for the one that replaced it.
    const std::string first = jwt("zone-key-8841");
    const std::string second = jwt("zone-key-5520");
    // The control character makes the JSON parser quote what it read last.
    const QByteArray unreadable = "{\"token\":\"TOKEN-SECRET-3\x01\"}";
    // The six answers line up with the calls below: a refused PIN, an unreadable answer, a PIN
    // accepted with the first token, a renewal to the second token, an unreadable renewal and a
    // refused renewal.
    for (const QByteArray& answer :
         {QByteArray(R"({"error":"Invalid PIN"})"), unreadable, tokenAnswer(first),
          tokenAnswer(second), unreadable, QByteArray(R"({"error":"Invalid key"})")}) {
        // Both refusals contain "error" and get status 422. The unreadable answer goes out with
        // 200, so it fails in the parsing and not because of its status.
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
    // Six posts, three for PINs and three for renewals, plus the player data fetched by the two
    // start-ups that got past their renewal. The single scripted GET reply serves both.
    EXPECT_EQ(server->requests().size(), 8u);

    const std::string log = logText();
    // The part after a token's last dot is searched by itself too, so a token that is masked
    // except for its tail is still noticed.
    for (const std::string& secret :
         {std::string("482913"), std::string("735102"), std::string("591827"), first, second,
          first.substr(first.rfind('.') + 1), std::string("TOKEN-SECRET-3"),
          std::string("zone-key-8841"), std::string("zone-key-5520")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
    // The searches above would also pass on an empty log. These checks prove that the lines were
    // written, with the mask in the place of the secret.
    EXPECT_NE(log.find("Validating pin: *****"), std::string::npos);
    EXPECT_NE(log.find("/auth/player?code=*****"), std::string::npos);
    EXPECT_NE(log.find("/auth/player?key=*****"), std::string::npos);
    EXPECT_NE(log.find("authorization: *****"), std::string::npos);
    EXPECT_NE(log.find("Response Body: *****"), std::string::npos);
}

TEST_F(AuthenticationSecretsTest, RefreshKeyWithSpacesDelimitersAndNonAsciiStaysMasked) {
    // The key mixes a space, a slash, an ampersand, an equals sign and non-ASCII letters, which a
    // URL may carry either as they are or percent-encoded. A mask that stops at one of them would
    // leave the rest of the key readable.
    const std::string key = "zone 17/a&b=ñandú TAIL-9";
    run(common->set("token", jwt(key)));
    http->setToken(jwt(key));
    server->script("POST", "/auth/player", {500, R"({"error":"try later"})"});
    // The second refresh gets no answer at all, which leads to the time-out message, a different
    // text with the address in it.
    FakeApiServer::Reply silence;
    silence.never = true;
    server->script("POST", "/auth/player", silence);

    EXPECT_THROW(run(repository->refreshToken()), RemoteRequestException);
    auto timingOut = repository->refreshToken();
    // The request has to be under way before the clock moves, or the time-out might not be running
    // yet. The count is 2 because the refresh that got the 500 was the first.
    ASSERT_TRUE(server->waitForRequests(2));
    virtualClock().advance(HttpHelper::defaultTimeout);
    EXPECT_THROW(run(std::move(timingOut)), RemoteRequestException);

    // The port may end in the same digits as the key ("...:33517/auth"), so the
    // server's address is taken out before looking for pieces of the key.
    const std::string base = server->baseUrl().toString().toStdString();
    std::string withoutBase = logText();
    // Ends because "BASE" does not contain the address, so each pass removes one occurrence.
    for (auto at = withoutBase.find(base); at != std::string::npos; at = withoutBase.find(base)) {
        withoutBase.replace(at, base.size(), "BASE");
    }
    // Pieces are listed raw and percent-encoded: "17/a" beside "17%2Fa", and "%C3%B1" for the
    // UTF-8 bytes of "ñ". Short pieces also catch a key that is masked in part.
    for (const char* piece : {"zone 17", "zone%2017", "17/a", "17%2Fa", "a&b", "a%26b", "b%3D",
                              "ñandú", "%C3%B1", "TAIL-9"}) {
        EXPECT_EQ(withoutBase.find(piece), std::string::npos) << piece << " in\n" << withoutBase;
    }
    // The line break right after the mask shows that no remainder of the key follows it.
    EXPECT_NE(withoutBase.find("Request: POST BASE/auth/player?key=*****\n"), std::string::npos)
        << withoutBase;
    EXPECT_NE(
        withoutBase.find("didn't response in time for the POST to BASE/auth/player?key=*****\n"),
        std::string::npos)
        << withoutBase;
}

// An answer that quotes a secret by itself, away from any query: a PIN in an error text,
// the refresh key as a JSON serializer writes it, the token echoed back.
struct QuotedSecretCase {
    const char* name;
    std::string pin;  // empty: a token refresh with `key`
    std::string key;
    std::string answer;  // "{token}" stands for the token sent
    // Pieces that may appear neither in the message nor in the log. The test adds the whole token
    // and its last part by itself.
    std::vector<std::string> hidden;
    // The body as it must read once masked, expected both in the exception message and in the log.
    std::string shown;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter, so the output shows the case name and not the contents of the struct.
void PrintTo(const QuotedSecretCase& c, std::ostream* out) {
    *out << c.name;
}

class QuotedSecretTest : public testing::AuthenticationTest,
                         public ::testing::WithParamInterface<QuotedSecretCase> {};

TEST_P(QuotedSecretTest, TheDumpMasksItInTheBodyToo) {
    const QuotedSecretCase& c = GetParam();
    const std::string token = jwt(c.key);
    std::string answer = c.answer;
    // Seven is the length of "{token}". The token is built at run time, so the case table can hold
    // just this placeholder for it.
    if (const auto at = answer.find("{token}"); at != std::string::npos) {
        answer.replace(at, 7, token);
    }
    server->script("POST", "/auth/player", {422, QByteArray::fromStdString(answer)});

    std::string message;
    try {
        if (c.pin.empty()) {
            run(common->set("token", token));
            http->setToken(token);
            run(repository->refreshToken());
        } else {
            run(cubit->validatePin(c.pin));
        }
        // Reached if the call returns normally; FAIL also leaves the test, so the checks below
        // never run on an empty message.
        FAIL() << "accepted";
    } catch (const RemoteRequestException& error) {
        message = error.message();
    }
    ASSERT_EQ(server->requests().size(), 1u);

    // The port may hold the same digits as a secret: the address is taken out first.
    const std::string base = server->baseUrl().toString().toStdString();
    std::string log = logText();
    // Both texts are cleaned in place, so the searches below and the comparison with the masked
    // body work on the same form.
    for (std::string* text : {&message, &log}) {
        for (auto at = text->find(base); at != std::string::npos; at = text->find(base)) {
            text->replace(at, base.size(), "BASE");
        }
    }
    std::vector<std::string> hidden = c.hidden;
    hidden.push_back(token);
    hidden.push_back(token.substr(token.rfind('.') + 1));
    for (const std::string& secret : hidden) {
        EXPECT_EQ(message.find(secret), std::string::npos) << secret << " in\n" << message;
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
    EXPECT_NE(message.find(c.shown), std::string::npos) << message;
    EXPECT_NE(log.find(c.shown), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QuotedSecretTest,
    ::testing::Values(QuotedSecretCase{"PinInTheError",
                                       "482913",
                                       "",
                                       R"({"error":"Invalid code 482913","code":482913})",
                                       {"482913"},
                                       R"({"error":"Invalid code *****","code":*****})"},
                      QuotedSecretCase{"KeyAsWritten",
                                       "",
                                       "zone 17/a&b=ñandú TAIL-9",
                                       R"({"error":"Unknown key zone 17/a&b=ñandú TAIL-9"})",
                                       {"zone 17", "TAIL-9", "ñandú"},
                                       R"({"error":"Unknown key *****"})"},
                      QuotedSecretCase{
                          "KeyAsciiEscaped",
                          "",
                          "zone 17/a&b=ñandú TAIL-9",
                          R"({"error":"Unknown key zone 17/a&b=\u00f1and\u00fa TAIL-9"})",
                          {"zone 17", "TAIL-9", "\\u00f1and"},
                          R"({"error":"Unknown key *****"})"},
                      QuotedSecretCase{"TokenEchoed",
                                       "",
                                       "zone-key-8841",
                                       R"({"error":"{token} has expired"})",
                                       {"zone-key-8841"},
                                       R"({"error":"***** has expired"})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace melvora
