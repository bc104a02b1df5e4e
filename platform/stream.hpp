#pragma once

#include <QObject>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/event_loop.hpp"

namespace melvora {

// Ends a listener's subscription when destroyed or cancelled. Move-only.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() noexcept {
        if (auto c = std::exchange(cancel_, {})) {
            c();
        }
    }
    bool isActive() const noexcept { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

// A broadcast stream. Values go to the listeners subscribed when `add` is called; each
// delivery runs on the event loop after the publishing call returns, in publication order,
// so a listener may call back into its publisher. Destroying the stream drops pending
// deliveries.
template <class T>
class Stream {
public:
    using Listener = std::function<void(const T&)>;

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream() = default;

    [[nodiscard]] Subscription listen(Listener listener) {
        const auto id = nextId_++;
        state_->listeners.emplace(id, std::move(listener));
        onListen(id);
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto state = weak.lock()) {
                state->listeners.erase(id);
            }
        });
    }

    void add(T value) {
        if (closed_) {
            return;
        }
        auto shared = std::make_shared<const T>(std::move(value));
        for (const auto& [id, listener] : state_->listeners) {
            deliver(id, shared);
        }
        onAdd(shared);
    }

    // No more values are published after close; pending deliveries still arrive.
    void close() noexcept { closed_ = true; }
    bool isClosed() const noexcept { return closed_; }
    bool hasListeners() const noexcept { return !state_->listeners.empty(); }

protected:
    virtual void onListen(std::uint64_t /*id*/) {}
    virtual void onAdd(const std::shared_ptr<const T>& /*value*/) {}

    void deliver(std::uint64_t id, std::shared_ptr<const T> value) {
        std::weak_ptr<State> weak = state_;
        event_loop::post(&context_, [weak, id, value = std::move(value)] {
            auto state = weak.lock();
            if (!state) {
                return;
            }
            auto it = state->listeners.find(id);
            if (it == state->listeners.end()) {
                return;
            }
            auto listener = it->second;  // the listener may cancel itself while running
            listener(*value);
        });
    }

private:
    struct State {
        std::map<std::uint64_t, Listener> listeners;
    };

    QObject context_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::uint64_t nextId_ = 1;
    bool closed_ = false;
};

// A stream that keeps its latest value and replays it to each new listener.
template <class T>
class ReplayStream : public Stream<T> {
public:
    ReplayStream() = default;
    explicit ReplayStream(T seed) : latest_(std::make_shared<const T>(std::move(seed))) {}

    std::optional<T> value() const { return latest_ ? std::optional<T>(*latest_) : std::nullopt; }
    bool hasValue() const noexcept { return static_cast<bool>(latest_); }

protected:
    void onListen(std::uint64_t id) override {
        if (latest_) {
            this->deliver(id, latest_);
        }
    }
    void onAdd(const std::shared_ptr<const T>& value) override { latest_ = value; }

private:
    std::shared_ptr<const T> latest_;
};

}  // namespace melvora
