#pragma once

#include <exception>
#include <functional>

#include "platform/stack_trace.hpp"

namespace melvora {

// Receives every error that no code caught: from detached tasks, stream listeners and
// timer callbacks. The entry point installs the program's handler.
using UncaughtErrorHandler = std::function<void(std::exception_ptr, StackTrace)>;

void setUncaughtErrorHandler(UncaughtErrorHandler handler);

// Hands the error to the installed handler; without one (or when the handler throws)
// writes it to the debug log. Never throws.
void reportUncaughtError(std::exception_ptr error, StackTrace stackTrace) noexcept;

}  // namespace melvora
