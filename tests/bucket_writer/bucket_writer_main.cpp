// Child process of the bucket tests, so that a bucket can be used by another process and
// killed in the middle of its work.
//
//   bucket_writer write <folder> <name> <key text> <first number>
//       Writes, for n = first number, first number + 1, ...: "last" = n, then "k<n>" = n,
//       and prints n on its own line once both writes are done. Runs until killed.
//   bucket_writer open <folder> <name> <key text>
//       Opens the bucket and prints "opened" (exit 0), or prints the failure (exit 3).
//   bucket_writer keychain-open <base folder> <name>
//       Opens <base folder>/secure_storage/<name> with the key from the system keyring,
//       logging to <base folder>/logs; prints "opened" (exit 0) or the failure (exit 3).

#include <QCoreApplication>
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "melvora_core/helpers/secure_storage/keychain_secret_store.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"
#include "platform/service_locator.hpp"
#include "platform/system_clock.hpp"
#include "support/in_memory_secret_store.hpp"
#include "support/run_to_end.hpp"

namespace {

using namespace melvora;

using testing::runToEnd;

std::string counterKey(long long n) {
    return "k" + std::to_string(n);
}

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const DeviceException& error) {
        return error.message() + " " + errorText(error.error());
    } catch (...) {
        return errorText(failure);
    }
}

std::shared_ptr<BucketKeyProvider> providerWithKey(const std::string& keyText,
                                                   const std::filesystem::path& folder) {
    auto secrets = std::make_shared<testing::InMemorySecretStore>();
    secrets->secrets[std::string(BucketKeyProvider::secretName)] = keyText;
    return std::make_shared<BucketKeyProvider>(secrets, folder / "no-legacy-key-file");
}

int openOnce(std::filesystem::path folder, std::string name,
             std::shared_ptr<BucketKeyProvider> keys) {
    try {
        auto storage = runToEnd(SecureStorage::instance(folder, name, keys));
        std::cout << "opened" << std::endl;
        return 0;
    } catch (...) {
        std::cout << describe(std::current_exception()) << std::endl;
        return 3;
    }
}

int writeForever(const std::filesystem::path& folder, const std::string& name,
                 const std::string& keyText, long long first) {
    auto storage =
        runToEnd(SecureStorage::instance(folder, name, providerWithKey(keyText, folder)));
    for (long long n = first;; ++n) {
        const std::string value = std::to_string(n);
        runToEnd(storage->set("last", value));
        runToEnd(storage->set(counterKey(n), value));
        // Printed only once both writes have returned: every printed number is acknowledged.
        std::printf("%lld\n", n);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The parent reads lines ending in "\n"; text mode would send "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    ServiceLocator::instance().registerSingleton<Clock>(std::make_shared<SystemClock>());
    try {
        if (mode == "write" && argc == 6) {
            return writeForever(argv[2], argv[3], argv[4], std::stoll(argv[5]));
        }
        if (mode == "open" && argc == 5) {
            return openOnce(argv[2], argv[3], providerWithKey(argv[4], argv[2]));
        }
        if (mode == "keychain-open" && argc == 4) {
            const std::filesystem::path base = argv[2];
            runToEnd(initializeLogger(base));
            auto keys = std::make_shared<BucketKeyProvider>(
                std::make_shared<KeychainSecretStore>("MelvoraTest"),
                BucketKeyProvider::legacyKeyFileIn(base));
            return openOnce(base / "secure_storage", argv[3], keys);
        }
    } catch (...) {
        std::cout << describe(std::current_exception()) << std::endl;
        return 4;
    }
    std::cerr << "usage: bucket_writer write|open|keychain-open ..." << std::endl;
    return 2;
}
