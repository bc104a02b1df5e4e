// The host-name map: a request for a mapped host reaches the local server, still carries
// the original name, and TLS checks the certificate against that name.

#include "melvora_core/helpers/http_helper/host_map.hpp"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <memory>
#include <stdexcept>
#include <string>

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_file_host.hpp"

namespace melvora {
namespace {

using testing::FakeFileHost;
using testing::TestTlsIdentity;

// The name is added in mixed case while QUrl lower-cases a host when it parses, so the map must
// ignore case to find the entry.
TEST(HostMapTest, OnlyMappedHostsAreRewritten) {
    HostMap map;
    map.add("Music.Example", {"127.0.0.1", 4433});

    QNetworkRequest mapped(QUrl("https://music.example/songs/a.mp3?x=1"));
    map.apply(mapped);
    // Only host and port change; the path and the query must survive the rewrite.
    EXPECT_EQ(mapped.url(), QUrl("https://127.0.0.1:4433/songs/a.mp3?x=1"));
    EXPECT_EQ(mapped.peerVerifyName(), "music.example");
    // The original URL names no port, so the Host header has none either, even though the
    // connection goes to 4433.
    EXPECT_EQ(mapped.rawHeader("Host"), "music.example");

    QNetworkRequest withPort(QUrl("https://music.example:8443/a"));
    map.apply(withPort);
    // A port written in the original URL stays in the Host header, so 8443 is sent while the map
    // directs the connection to 4433.
    EXPECT_EQ(withPort.rawHeader("Host"), "music.example:8443");

    QNetworkRequest other(QUrl("https://ads.example/a.mp3"));
    map.apply(other);
    EXPECT_EQ(other.url(), QUrl("https://ads.example/a.mp3"));
    // An empty verify name leaves Qt checking the certificate against the host in the URL, which
    // is right for a request that was not rewritten.
    EXPECT_TRUE(other.peerVerifyName().isEmpty());
    EXPECT_FALSE(other.hasRawHeader("Host"));
}

TEST(HostMapTest, ASettingMapsEachNamedHost) {
    // Blanks around names and addresses are trimmed, empty entries between semicolons are skipped,
    // and an entry may leave out the port.
    const HostMap map = HostMap::fromSetting(
        " api.melvora.test = 127.0.0.1:47443 ;music.melvora.test=127.0.0.1:47444;;"
        "ads.melvora.test=localhost");
    struct Case {
        const char* url;
        const char* expected;
    };
    // The ads entry has no port, so the request keeps its own 8443. The advert host shares only a
    // prefix with ads and must pass through unchanged.
    for (const Case& c :
         {Case{"https://api.melvora.test/players/data", "https://127.0.0.1:47443/players/data"},
          Case{"https://MUSIC.melvora.test/songs/a.mp3", "https://127.0.0.1:47444/songs/a.mp3"},
          Case{"https://ads.melvora.test:8443/adverts/b.mp3",
               "https://localhost:8443/adverts/b.mp3"},
          Case{"https://advert.melvora.test/c.mp3", "https://advert.melvora.test/c.mp3"}}) {
        QNetworkRequest request{QUrl(c.url)};
        map.apply(request);
        EXPECT_EQ(request.url(), QUrl(c.expected)) << c.url;
    }
    EXPECT_TRUE(HostMap::fromSetting("").empty());
    EXPECT_TRUE(HostMap::fromSetting(" ; ").empty());
}

TEST(HostMapTest, AMalformedSettingIsRefused) {
    // In order: no equals sign, empty name, empty address, port that is not a number, port 0, port
    // above 65535, second equals sign, and a good entry followed by a bad one, which refuses the
    // whole setting.
    for (const char* setting : {"api.melvora.test", "=127.0.0.1:1", "a=", "a=127.0.0.1:x",
                                "a=127.0.0.1:0", "a=127.0.0.1:70000", "a=b=c", "a=127.0.0.1:1;b"}) {
        EXPECT_THROW(HostMap::fromSetting(setting), std::invalid_argument) << setting;
    }
}

class HostMapHttpTest : public testing::EventLoopTest {
protected:
    // Both tests call this before they build the HttpHelper, so the map, the trust settings and
    // the client are registered by then.
    void useHost(const FakeFileHost& host, const std::string& apiHost) {
        ServiceLocator& locator = ServiceLocator::instance();
        locator.setAllowReassignment(true);
        HostMap map;
        map.add(QString::fromStdString(apiHost), {"127.0.0.1", host.port()});
        locator.registerSingleton<HostMap>(std::make_shared<HostMap>(map));
        // The server's own root is trusted, so a handshake can fail only over the names in the
        // certificate.
        locator.registerSingleton<QSslConfiguration>(
            std::make_shared<QSslConfiguration>(host.identity().trustingConfiguration()));
        locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());
        locator.setAllowReassignment(false);
    }
};

TEST_F(HostMapHttpTest, TheApiGatewayReachesTheMappedHostUnderTheOriginalName) {
    FakeFileHost host(TestTlsIdentity::make("Melvora Test File Host Root", {"api.melvora.test"}));
    host.serve("/players/data", QByteArray("{\"ok\":true}"));
    useHost(host, "api.melvora.test");
    // The base URL has no port and would mean 443; the request arrives only because the map
    // supplies the fake host's port.
    HttpHelper http("https://api.melvora.test", HttpHooks{});

    EXPECT_EQ(run(http.get("/players/data")), "{\"ok\":true}");
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.requests()[0].host, QByteArray("api.melvora.test"));
}

TEST_F(HostMapHttpTest, ACertificateForOtherNamesIsRefusedThoughItNamesTheAddress) {
    // The certificate names 127.0.0.1, where the request goes: only the check against the
    // original host name refuses it.
    FakeFileHost host(TestTlsIdentity::make("Melvora Test File Host Root", {"other.melvora.test"}));
    host.serve("/players/data", QByteArray("{}"));
    useHost(host, "api.melvora.test");
    HttpHelper http("https://api.melvora.test", HttpHooks{});

    try {
        run(http.get("/players/data"));
        FAIL() << "answered";
    } catch (const RemoteRequestException& error) {
        // With empty hooks there is no context update to try, so the failed handshake ends as
        // noConnection.
        EXPECT_EQ(error.issue(), RemoteRequestIssue::noConnection);
    }
    // TLS fails before any HTTP is written, so the host must have recorded nothing.
    EXPECT_TRUE(host.requests().empty());
}

}  // namespace
}  // namespace melvora
