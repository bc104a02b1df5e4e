#pragma once

#include <cstddef>
#include <functional>

class QObject;

namespace melvora::event_loop {

// Queues `call` to run on the event loop after the current call returns, in posting
// order. Dropped unrun when `context` is destroyed first. An exception escaping `call`
// goes to the uncaught-error handler.
void post(const QObject* context, std::function<void()> call);

// Calls posted and neither run nor dropped yet; lets a test drain the loop completely.
std::size_t pendingPosts() noexcept;

// Runs the event loop until no posted call is pending (bounded, for tests and the
// virtual clock).
void drain();

}  // namespace melvora::event_loop
