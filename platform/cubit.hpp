#pragma once

#include <concepts>
#include <stdexcept>
#include <utility>

#include "platform/stream.hpp"

namespace melvora {

// Base of every state holder: one current state, published to listeners on each change.
// A state equal to the current one is not published again.
template <class State>
class Cubit {
public:
    explicit Cubit(State initial) : state_(std::move(initial)) {}
    Cubit(const Cubit&) = delete;
    Cubit& operator=(const Cubit&) = delete;
    virtual ~Cubit() = default;

    const State& state() const noexcept { return state_; }

    // Later states only; read state() for the current one.
    [[nodiscard]] Subscription listen(typename Stream<State>::Listener listener) {
        return stream_.listen(std::move(listener));
    }

    bool isClosed() const noexcept { return closed_; }
    virtual void close() {
        closed_ = true;
        stream_.close();
    }

protected:
    // For holders whose state is a large list changed in place: such changes are not
    // published; the next emit() publishes the whole state.
    State& mutableState() noexcept { return state_; }

    // Throws std::logic_error after close: a closed holder has no views left to update.
    void emit(State next) {
        if (closed_) {
            throw std::logic_error("Cannot emit new states after calling close");
        }
        if constexpr (std::equality_comparable<State>) {
            if (emitted_ && next == state_) {
                return;
            }
        }
        state_ = std::move(next);
        emitted_ = true;
        stream_.add(state_);
    }

private:
    State state_;
    Stream<State> stream_;
    bool emitted_ = false;
    bool closed_ = false;
};

}  // namespace melvora
