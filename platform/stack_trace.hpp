#pragma once

#include <string>
#include <vector>

namespace melvora {

// Where an error arose, as text frames. May be empty where the platform gives nothing.
class StackTrace {
public:
    StackTrace() = default;

    // The caller's stack, without this function and `skip` more frames. Never throws;
    // returns an empty trace when capturing fails.
    static StackTrace current(int skip = 0) noexcept;
    static StackTrace empty() noexcept { return {}; }
    static StackTrace fromFrames(std::vector<std::string> frames) {
        StackTrace trace;
        trace.frames_ = std::move(frames);
        return trace;
    }

    bool isEmpty() const noexcept { return frames_.empty(); }
    const std::vector<std::string>& frames() const noexcept { return frames_; }

    // One line per frame: "#<n> <frame>\n"; empty text for an empty trace.
    std::string toString() const;

    friend bool operator==(const StackTrace&, const StackTrace&) = default;

private:
    std::vector<std::string> frames_;
};

}  // namespace melvora
