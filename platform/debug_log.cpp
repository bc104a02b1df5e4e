/*
 * Hands each text to the installed sink alone or, with none set, adds a newline and writes it to
 * standard error and, on Windows, to the debugger too.
 */
#include "platform/debug_log.hpp"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace melvora {

namespace {

// Built on first use, so logging works even during static initialisation.
std::function<void(const std::string&)>& sink() {
    static std::function<void(const std::string&)> instance;
    return instance;
}

}  // namespace

void debugLog(std::string_view text) noexcept {
    try {
        std::string line(text);
        if (auto& s = sink()) {
            s(line);
            return;
        }
        line.push_back('\n');
#ifdef _WIN32
        OutputDebugStringA(line.c_str());
#endif
        std::fputs(line.c_str(), stderr);
    } catch (...) {
        // Nowhere left to report to.
    }
}

void setDebugLogSink(std::function<void(const std::string&)> newSink) {
    sink() = std::move(newSink);
}

}  // namespace melvora
