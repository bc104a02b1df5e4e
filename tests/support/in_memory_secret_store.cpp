/*
 * Serves each call from a map, after one shared step that decides when the answer comes and
 * whether it is a failure. Calls are counted before that step, so failed ones count too, while the
 * map is touched only after it.
 */
#include "support/in_memory_secret_store.hpp"

#include <QCoreApplication>
#include <coroutine>

#include "platform/event_loop.hpp"

namespace melvora::testing {

namespace {

struct NextLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        // Resuming from a posted callback, not from inside the suspension, gives the caller
        // control back before the answer comes.
        event_loop::post(QCoreApplication::instance(), [waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}
};

}  // namespace

// The failure is taken by value: a call throws what was set when it began, even if the field
// changes while the answer is pending.
QCoro::Task<> InMemorySecretStore::answerTurn(std::exception_ptr failure) {
    if (answer_ == Answer::onNextLoopTurn) {
        co_await NextLoopTurn{};
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<std::optional<std::string>> InMemorySecretStore::read(std::string name) {
    ++reads;
    co_await answerTurn(readFailure);
    // Looked up after the wait, so a change made to the map in the meantime is seen.
    const auto found = secrets.find(name);
    if (found == secrets.end()) {
        co_return std::nullopt;
    }
    // A copy on purpose: QCoro 0.8 moves from a non-const lvalue given to co_return.
    std::optional<std::string> secret = found->second;
    co_return secret;
}

QCoro::Task<> InMemorySecretStore::write(std::string name, std::string secret) {
    ++writes;
    co_await answerTurn(writeFailure);
    secrets[name] = std::move(secret);
}

QCoro::Task<> InMemorySecretStore::remove(std::string name) {
    co_await answerTurn(writeFailure);
    secrets.erase(name);
}

}  // namespace melvora::testing
