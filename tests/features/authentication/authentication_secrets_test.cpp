#include <gtest/gtest.h>

#include <string>

#include "authentication_test_fixture.hpp"
#include "melvora_core/failures/exceptions.hpp"

namespace melvora {
namespace {

class AuthenticationSecretsTest : public testing::AuthenticationTest {};

TEST_F(AuthenticationSecretsTest, LogNeverHoldsAPinATokenOrARefreshKey) {
    const std::string first = jwt("zone-key-8841");
    const std::string second = jwt("zone-key-5520");
    // The control character makes the JSON parser quote what it read last.
    const QByteArray unreadable = "{\"token\":\"TOKEN-SECRET-3\x01\"}";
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
    EXPECT_EQ(server->requests().size(), 8u);

    const std::string log = logText();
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

}  // namespace
}  // namespace melvora
