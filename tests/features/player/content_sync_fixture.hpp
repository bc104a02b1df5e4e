/*
 * Wires the content sync from HTTP helper to cubit against a local HTTPS server and a real storage
 * bucket. Data flows from the server through the remote source into the repository, which stores
 * it by way of the local source; tests then read the bucket, the recorded events and the log
 * lines. SetUp must register the TLS settings and start the server before the helper is built,
 * since the helper is given the server's base address.
 */
#pragma once

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "features/player/data/datasources/mix_local_datasource.hpp"
#include "features/player/data/datasources/mix_remote_datasource.hpp"
#include "features/player/data/repositories/mix_repository_impl.hpp"
#include "features/player/domain/cubits/mix_cubit.hpp"
#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "platform/service_locator.hpp"
#include "support/bucket_fixture.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_zone.hpp"

namespace melvora::testing {

// The content services as the program wires them, over a fake API on HTTPS (its root
// trusted the way the program trusts its pinned root) and a real "mix" bucket. Radio update
// events are recorded as "started 101", "finished 101 40", "removed 7".
class ContentSyncTest : public BucketTest {
protected:
    static void SetUpTestSuite() {
        // The identity is static and made once, then shared by each test that uses this fixture,
        // in other suites of the same program too.
        if (!identity) {
            identity = std::make_unique<TestTlsIdentity>(TestTlsIdentity::make());
        }
    }

    void SetUp() override {
        BucketTest::SetUp();
        useFileLogger();
        auto& locator = ServiceLocator::instance();
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        auto roots = QSslConfiguration::systemCaCertificates();
        // The test root is added to a copy of the default settings, next to the system roots.
        // Without it the TLS handshake with the local server would be refused. The process-wide
        // default configuration is not changed.
        roots.append(identity->root);
        trusting.setCaCertificates(roots);
        locator.registerSingleton<QSslConfiguration>(std::make_shared<QSslConfiguration>(trusting));
        locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());
        server = std::make_unique<FakeApiServer>(*identity);
        http =
            std::make_shared<HttpHelper>(server->baseUrl().toString().toStdString(), HttpHooks{});
        http->setToken("zone-token");
        bucket = openBucket("mix");
        local = std::make_shared<MixLocalDatasource>(bucket);
        remote = std::make_shared<MixRemoteDatasource>(http);
        // The callbacks append to one list, so the order across starts, finishes and removals is
        // kept. They capture the fixture, which must therefore outlive the repository's use of
        // them; their first argument is ignored.
        RadioUpdateEvents recorder{
            [this](std::string, std::int64_t id) {
                events.push_back("started " + std::to_string(id));
            },
            [this](std::string, std::int64_t id, std::int64_t count) {
                events.push_back("finished " + std::to_string(id) + " " + std::to_string(count));
            },
            [this](std::string, std::int64_t id) {
                events.push_back("removed " + std::to_string(id));
            }};
        repository = std::make_shared<MixRepositoryImpl>(local, remote, recorder);
        cubit = std::make_shared<MixCubit>(repository);
    }

    void TearDown() override {
        // The cubit is closed and the fixture's references to it and the repository are dropped
        // before draining, so work still queued can finish while the bucket and the server exist.
        cubit->close();
        cubit.reset();
        repository.reset();
        drain();
        BucketTest::TearDown();
    }

    // The bucket's entries as (key, value text), in key order.
    std::vector<std::pair<std::string, std::string>> storedEntries() {
        return run(bucket->getAllEntries());
    }
    // A mix is stored under its id written in decimal, so mix 3 is read from key "3". Text that is
    // not valid JSON makes the parse, and so the test, fail.
    Json storedMix(std::int64_t id) { return Json::parse(run(bucket->get(std::to_string(id)))); }
    std::vector<std::string> storedKeys() {
        std::vector<std::string> keys;
        for (const auto& [key, value] : storedEntries()) {
            keys.push_back(key);
        }
        return keys;
    }

    // Runs a repository sync; the failure, or null.
    std::exception_ptr syncFailure(bool force = false) {
        try {
            run(repository->sync(force));
        } catch (...) {
            // The exception pointer keeps the exception alive beyond this handler, so failureOf
            // can examine it later.
            return std::current_exception();
        }
        return nullptr;
    }

    // Rethrowing is how the stored exception's type is tested. The match includes types derived
    // from E, but the result is a copy as plain E. A null pointer or another type records a test
    // failure and then throws, as there is no E to return.
    template <class E>
    E failureOf(std::exception_ptr failure) {
        try {
            if (failure) {
                std::rethrow_exception(failure);
            }
        } catch (const E& e) {
            return e;
        } catch (...) {
        }
        ADD_FAILURE() << "expected another failure";
        throw std::runtime_error("wrong failure");
    }

    std::size_t logCount(const std::string& level, const std::string& text) const {
        std::size_t count = 0;
        for (const auto& line : logLines()) {
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the line begins with the level: "info" looks for "[INFO]". The level's name
            // inside a message does not count.
            if (line.rfind("[" + upper(level) + "]", 0) == 0 &&
                line.find(text) != std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    static std::string upper(std::string text) {
        for (char& c : text) {
            // The cast to unsigned char comes first because std::toupper is undefined for negative
            // values, which a plain char may hold.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return text;
    }

    static inline std::unique_ptr<TestTlsIdentity> identity;
    std::unique_ptr<FakeApiServer> server;
    std::shared_ptr<HttpHelper> http;
    std::shared_ptr<SecureStorage> bucket;
    std::shared_ptr<MixLocalDatasource> local;
    std::shared_ptr<MixRemoteDatasource> remote;
    std::shared_ptr<MixRepositoryImpl> repository;
    std::shared_ptr<MixCubit> cubit;
    std::vector<std::string> events;
};

}  // namespace melvora::testing
