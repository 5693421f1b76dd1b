// Large blocks from operator new start on a cache line (the kernel copies
// into such a buffer three times as fast), for vectors and arrays, on the
// reading threads too; small ones still come from malloc and every block
// is freed by the library's delete.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELMORA_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_TEST_SANITIZED 1
#endif

bool OnLine(const void* AAt)
{
    return reinterpret_cast<std::uintptr_t>(AAt) % 64 == 0;
}

TEST(AlignedNew, LargeBlocksStartOnACacheLine)
{
#ifdef VELMORA_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer's own operator new is used";
#else
    for (const std::size_t size : {std::size_t{64 * 1024}, std::size_t{256 * 1024}, std::size_t{1} << 22}) {
        std::vector<std::vector<std::uint8_t>> held;
        for (int k = 0; k < 8; ++k) {
            held.emplace_back(size + static_cast<std::size_t>(k) * 16);
            EXPECT_TRUE(OnLine(held.back().data())) << size;
        }
        const auto array = std::make_unique<std::uint8_t[]>(size);
        EXPECT_TRUE(OnLine(array.get())) << size;
    }
    bool threadAligned = false;
    std::thread([&] {
        std::vector<std::uint8_t> block(256 * 1024);
        threadAligned = OnLine(block.data());
    }).join();
    EXPECT_TRUE(threadAligned);
    // Small blocks and resizes through the vector's growth still work.
    std::vector<std::uint8_t> grown;
    for (int k = 0; k < 300000; ++k)
        grown.push_back(static_cast<std::uint8_t>(k));
    EXPECT_EQ(grown[299999], static_cast<std::uint8_t>(299999));
    const std::unique_ptr<std::uint8_t[]> quiet(new (std::nothrow) std::uint8_t[128 * 1024]);
    EXPECT_TRUE(quiet && OnLine(quiet.get()));
#endif
}

}  // namespace
