/*
 * Opens secure storage buckets for tests, with files in the test's temporary folder and secrets
 * held in memory.
 */
#pragma once

#include <memory>
#include <string>

#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "support/event_loop_test.hpp"
#include "support/in_memory_secret_store.hpp"

namespace melvora::testing {

// Real buckets in the test's temporary folder, keyed through in-memory secret storage.
class BucketTest : public EventLoopTest {
protected:
    // Runs the opening task to its end, so the caller gets a ready bucket or the task's exception.
    // Each call makes a new key provider over the same secret store.
    std::shared_ptr<SecureStorage> openBucket(const std::string& name) {
        auto keys = std::make_shared<BucketKeyProvider>(
            secrets, BucketKeyProvider::legacyKeyFileIn(tempDir()));
        return run(SecureStorage::instance(tempDir() / "secure_storage", name, keys));
    }

    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
};

}  // namespace melvora::testing
