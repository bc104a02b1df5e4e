/*
 * Gives the authentication tests a complete set of services, from the HTTP helper up to the cubit,
 * that talk to a scripted local server and keep their files below a temporary folder. SetUp
 * prepares the shared parts first (locator entries, router, folders, bucket, server) and then
 * calls wire, which builds the layers from the bottom up. Tests may call wire again to aim the
 * same bucket and folders at another address or to add hooks. The static helpers make the tokens
 * and answer bodies that go into the server's script, and the remaining ones read back what the
 * services stored, logged or routed to.
 */
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTcpServer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "features/authentication/data/datasources/authentication_filesystem_datasource.hpp"
#include "features/authentication/data/datasources/authentication_local_datasource.hpp"
#include "features/authentication/data/datasources/authentication_remote_datasource.hpp"
#include "features/authentication/data/repositories/authentication_repository_impl.hpp"
#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "melvora_core/helpers/file_helper/file_helper.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "platform/router/router.hpp"
#include "platform/service_locator.hpp"
#include "support/blank_router.hpp"
#include "support/bucket_fixture.hpp"
#include "support/fake_api_server.hpp"

namespace melvora::testing {

// The authentication services wired as the program wires them, over a fake API server, a
// real "common" bucket, platform folders in the temporary folder and a router with the
// four screens the authentication moves between.
class AuthenticationTest : public BucketTest {
protected:
    void SetUp() override {
        BucketTest::SetUp();
        useFileLogger();
        auto& locator = ServiceLocator::instance();
        locator.registerSingleton<QSslConfiguration>(
            std::make_shared<QSslConfiguration>(QSslConfiguration::defaultConfiguration()));
        locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());

        router = testing::makeBlankRouter("/pin");
        locator.registerSingleton<Router>(router);

        PlatformDirectories platform;
        platform.temporaryDirectory = tempDir() / "tmp";
        platform.supportDirectory = tempDir() / "support";
        platform.documentsDirectory = tempDir() / "documents";
        // The library folder is the support folder under a second name, which is why the loop
        // below does not create it separately.
        platform.libraryDirectory = platform.supportDirectory;
        platform.systemDownloadsDirectory = tempDir() / "downloads";
        for (const auto* folder :
             {&platform.temporaryDirectory, &platform.supportDirectory,
              &platform.documentsDirectory, &platform.systemDownloadsDirectory}) {
            std::filesystem::create_directories(*folder);
        }
        directories = std::make_shared<AvailableDirectories>(tempDir() / "Melvora", platform);

        common = openBucket("common");
        server = std::make_unique<FakeApiServer>();
        // Has to come last, since wire uses the folders and the bucket prepared above along with
        // the server's address.
        wire(server->baseUrl());
    }

    // (Re)builds the services against the API at `baseUrl`.
    void wire(const QUrl& baseUrl, HttpHooks hooks = {}) {
        // Every rebuild makes a new helper, so a test that needs a token in it calls setToken
        // after wire. What is stored in the bucket outlives the rebuild. A repository or cubit
        // copied earlier would still use the old helper.
        http = std::make_shared<HttpHelper>(baseUrl.toString().toStdString(), std::move(hooks));
        remote = std::make_shared<AuthenticationRemoteDatasource>(http);
        local = std::make_shared<AuthenticationLocalDataSource>(common);
        filesystem = std::make_shared<AuthenticationFilesystemDatasource>(
            std::make_shared<FileHelper>(*directories));
        repository =
            std::make_shared<AuthenticationRepositoryImpl>(remote, local, filesystem, *directories);
        cubit = std::make_shared<AuthenticationCubit>(repository, *directories);
    }

    // An address on which nothing listens.
    static QUrl closedPort() {
        QTcpServer probe;
        // Port 0 lets the system pick a free port. The number has to be read before close, because
        // a server that is not listening reports port 0.
        probe.listen(QHostAddress::LocalHost, 0);
        const QUrl url(QString("http://127.0.0.1:%1").arg(probe.serverPort()));
        probe.close();
        return url;
    }

    static std::string base64Url(const QByteArray& bytes) {
        // JWT parts use the URL alphabet of Base64 and carry no "=" padding.
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    }

    // A token the server could have issued to the zone `subject`.
    static std::string jwt(const std::string& subject) {
        // Three parts joined by dots: header, payload and a signature that is plain text made from
        // the subject. The same subject therefore gives the same token, and different subjects
        // give tokens that differ in payload and signature. The subject goes into the JSON
        // unescaped, so it must not contain quotes or backslashes.
        return base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." +
               base64Url(
                   QByteArray::fromStdString(R"({"sub":")" + subject + R"(","exp":1799999999})")) +
               "." + base64Url("signature-" + QByteArray::fromStdString(subject));
    }

    static QByteArray tokenAnswer(const std::string& token) {
        return QByteArray::fromStdString(R"({"token":")" + token + R"("})");
    }

    static QByteArray playerDataAnswer(const std::string& shopName,
                                       const std::string& permissions = R"(["skip_song"])") {
        // The shop name is placed between quotes, whereas the permissions are inserted as they are
        // and must already be a JSON array, such as ["skip_song"].
        return QByteArray::fromStdString(
            R"({"data":{"player_id":42,"account_id":"acc-1","brand_name":"Mercado",)"
            R"("shop_name":")" +
            shopName + R"(","permissions":)" + permissions +
            R"(,"suspended":false,"suspended_at":null,"connection_days":[],)"
            R"("excluded_warnings":[]}})");
    }

    static void writeFile(const std::filesystem::path& path, const std::string& content) {
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps line breaks and control bytes exactly as given. The unnamed stream is
        // closed at the end of the statement, so the content is on file when the caller goes on.
        std::ofstream(path, std::ios::binary) << content;
    }

    // The value under `key`, or none.
    std::optional<std::string> stored(const std::string& key) {
        // A failed local read counts as "nothing stored"; other exceptions go on to the test.
        try {
            return run(common->get(key));
        } catch (const LocalRequestException&) {
            return std::nullopt;
        }
    }

    std::string currentRoute() const { return router->current()->fullPath.value_or("?"); }

    // The messages of the log lines written at `level` ("INFO", "WARNING", ...), without
    // level and time stamp, that start with `text`.
    std::vector<std::string> logMessages(const std::string& level,
                                         const std::string& text = "") const {
        std::vector<std::string> found;
        // For "INFO" the prefix is "[INFO] [", 8 characters long. In "[INFO] [stamp] Validating
        // pin: *****" the search for "] " starts behind it, finds the end of the stamp, and the
        // message begins two characters later. Lines without this shape, such as the later lines
        // of a message with line breaks, are skipped.
        const std::string prefix = "[" + level + "] [";
        for (const auto& line : logLines()) {
            const auto stampEnd = line.find("] ", prefix.size());
            if (line.rfind(prefix, 0) != 0 || stampEnd == std::string::npos) {
                continue;
            }
            std::string message = line.substr(stampEnd + 2);
            // An empty text is a prefix of every message, so leaving it out returns all messages
            // of the level.
            if (message.rfind(text, 0) == 0) {
                found.push_back(std::move(message));
            }
        }
        return found;
    }

    std::shared_ptr<Router> router;
    std::shared_ptr<AvailableDirectories> directories;
    std::shared_ptr<SecureStorage> common;
    // Stands before the HTTP helper and the services built on it, so the fixture lets go of those
    // first when it is destroyed.
    std::unique_ptr<FakeApiServer> server;
    std::shared_ptr<HttpHelper> http;
    std::shared_ptr<AuthenticationRemoteDatasource> remote;
    std::shared_ptr<AuthenticationLocalDataSource> local;
    std::shared_ptr<AuthenticationFilesystemDatasource> filesystem;
    std::shared_ptr<AuthenticationRepositoryImpl> repository;
    std::shared_ptr<AuthenticationCubit> cubit;
};

}  // namespace melvora::testing
