#pragma once

#include <exception>
#include <map>
#include <string>

#include "melvora_core/helpers/secure_storage/secret_store.hpp"

namespace melvora::testing {

// Secret storage kept in memory. Optionally answers on a later turn of the event loop, as
// the system's storage does, or fails every call as an absent secret service would.
class InMemorySecretStore final : public SecretStore {
public:
    enum class Answer { immediately, onNextLoopTurn };

    explicit InMemorySecretStore(Answer answer = Answer::immediately) : answer_(answer) {}

    QCoro::Task<std::optional<std::string>> read(std::string name) override;
    QCoro::Task<> write(std::string name, std::string secret) override;
    QCoro::Task<> remove(std::string name) override;

    std::map<std::string, std::string> secrets;
    int reads = 0;
    int writes = 0;
    // When set, reading (or writing and removing) throws it.
    std::exception_ptr readFailure;
    std::exception_ptr writeFailure;

private:
    QCoro::Task<> answerTurn(std::exception_ptr failure);

    Answer answer_;
};

}  // namespace melvora::testing
