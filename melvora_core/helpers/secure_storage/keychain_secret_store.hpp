#pragma once

#include <string>
#include <string_view>

#include "melvora_core/helpers/secure_storage/secret_store.hpp"

namespace melvora {

// SecretStore over qtkeychain: the Credential Manager on Windows, the Secret Service
// (D-Bus) on Linux. Never falls back to storing secrets in the clear: without a usable
// backend every call throws PlatformException whose code names the qtkeychain error
// ("NoBackendAvailable", "AccessDenied", ...) and whose message is the backend's text.
// The object must outlive the calls it starts.
class KeychainSecretStore final : public SecretStore {
public:
    static constexpr std::string_view defaultService = "Melvora";

    explicit KeychainSecretStore(std::string service = std::string(defaultService));

    QCoro::Task<std::optional<std::string>> read(std::string name) override;
    QCoro::Task<> write(std::string name, std::string secret) override;
    QCoro::Task<> remove(std::string name) override;

private:
    std::string service_;
};

}  // namespace melvora
