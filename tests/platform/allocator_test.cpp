/*
 * Checks, on glibc only, which blocks malloc maps on their own, by comparing the total of such
 * bytes around a single allocation. Each test first calls tuneAllocator.
 */
#include "platform/allocator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace melvora {
namespace {

#if defined(__GLIBC__)

// Called through a volatile pointer so that the compiler cannot drop a pair of them.
void* (*volatile allocate)(std::size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

// Bytes in blocks mapped on their own.
std::size_t mappedBytes() {
    return ::mallinfo2().hblkhd;
}

class AllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "AddressSanitizer replaces the C library's allocator";
#endif
    }
};

TEST_F(AllocatorTest, AProbeSizedBlockIsMappedEachTimeAndGivenBackWhenFreed) {
    tuneAllocator();
    constexpr std::size_t probe = 10 * 1024 * 1024 + 64;
    // By default glibc raises its mapping threshold when a mapped block is freed, so later rounds
    // could come from the heap even if the first was mapped.
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = mappedBytes();
        void* block = allocate(probe);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, probe);
        EXPECT_GE(mappedBytes(), before + probe) << "round " << round;
        release(block);
        EXPECT_EQ(mappedBytes(), before) << "round " << round;
    }
}

TEST_F(AllocatorTest, SmallBlocksStayInTheHeap) {
    tuneAllocator();
    const std::size_t before = mappedBytes();
    // Half the limit is clearly a small block, so the mapped total must not move.
    void* block = allocate(largeBlockBytes / 2);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(mappedBytes(), before);
    release(block);
}

#endif

}  // namespace
}  // namespace melvora
