#pragma once

#include <string>

namespace melvora {

// Where a file URL is played from.
enum class SourceType { local, remote };

// "SourceType.local" or "SourceType.remote", as the log shows it.
inline std::string toString(SourceType type) {
    return type == SourceType::local ? "SourceType.local" : "SourceType.remote";
}

// A file URL resolved for playback: the full path of a verified stored file (`local`) or
// the requested URL itself (`remote`).
struct SourceFile {
    SourceType type = SourceType::remote;
    std::string url;

    friend bool operator==(const SourceFile&, const SourceFile&) = default;
};

}  // namespace melvora
