#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace melvora {

// The platform's developer log channel: where the logger reports its own failures.
// Windows: the debugger output; elsewhere: standard error. Never throws.
void debugLog(std::string_view text) noexcept;

// Redirects the debug log (tests read it); an empty function restores the default.
void setDebugLogSink(std::function<void(const std::string&)> sink);

}  // namespace melvora
