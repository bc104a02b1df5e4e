/*
 * Captures the calling thread's stack as text, through execinfo on glibc and Apple systems and
 * through CaptureStackBackTrace on Windows; elsewhere the trace is empty.
 */
#include "platform/stack_trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#if defined(__GLIBC__) || defined(__APPLE__)
#include <execinfo.h>
#define MELVORA_HAS_EXECINFO 1
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace melvora {

StackTrace StackTrace::current(int skip) noexcept {
    try {
        constexpr int maxFrames = 64;
        // The extra one is this function's own frame: skip 2 gives 3, and a negative skip counts
        // as 0.
        const int drop = 1 + (skip > 0 ? skip : 0);
        std::vector<std::string> frames;
#if defined(MELVORA_HAS_EXECINFO)
        void* addresses[maxFrames];
        const int count = ::backtrace(addresses, maxFrames);
        // The symbols come as one malloc block, strings included, so a single free releases them.
        // A null result makes the loop below print raw addresses.
        std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(addresses, count),
                                                             &std::free);
        for (int i = drop; i < count; ++i) {
            if (symbols) {
                frames.emplace_back(symbols.get()[i]);
            } else {
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, "%p", addresses[i]);
                frames.emplace_back(buffer);
            }
        }
#elif defined(_WIN32)
        void* addresses[maxFrames];
        // Windows leaves out the dropped frames itself, so the loop starts at 0; in the other
        // branch they use up part of the 64 slots.
        const USHORT count =
            CaptureStackBackTrace(static_cast<DWORD>(drop), maxFrames, addresses, nullptr);
        for (USHORT i = 0; i < count; ++i) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%p", addresses[i]);
            frames.emplace_back(buffer);
        }
#else
        (void)drop;
        (void)maxFrames;
#endif
        return fromFrames(std::move(frames));
    } catch (...) {
        return {};
    }
}

std::string StackTrace::toString() const {
    std::string text;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        text += '#';
        text += std::to_string(i);
        text += ' ';
        text += frames_[i];
        text += '\n';
    }
    return text;
}

}  // namespace melvora
