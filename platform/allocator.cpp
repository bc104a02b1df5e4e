#include "platform/allocator.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace melvora {

void tuneAllocator() noexcept {
#if defined(__GLIBC__)
    // A threshold set by hand is no longer moved by glibc.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(largeBlockBytes));
#endif
}

}  // namespace melvora
