#pragma once

#include <cstddef>

namespace melvora {

// Blocks at least this large are mapped on their own and given back to the system as soon as
// they are freed.
inline constexpr std::size_t largeBlockBytes = 256 * 1024;

// Sets the C library's allocator up for a process that runs for weeks: libmpv takes and frees
// a 10 MiB probe buffer for every file it opens, and glibc, left to itself, raises its mapping
// threshold after the first one and keeps the next ones in its heap for good. With glibc,
// fixes the threshold at largeBlockBytes; elsewhere does nothing. Call once at start, before
// any thread. Never throws.
void tuneAllocator() noexcept;

}  // namespace melvora
