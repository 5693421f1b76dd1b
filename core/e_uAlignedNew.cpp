// Large blocks from operator new start on a cache line.
//
// The scans read the disk into std::vector buffers of hundreds of KiB.
// glibc hands out such blocks 16 bytes past a page start (the chunk
// header), and the kernel's copy from the page cache into a destination
// that is not 64-byte aligned takes about three times as long on this
// machine's processors (measured: 2 GiB read by three threads in 256 KiB
// pieces, 1.0 s of system time at 16 bytes past a line, 0.33 s aligned).
// So every request from 64 KiB up is served 64-byte aligned; smaller ones
// go to malloc as before. glibc's free releases either kind, so the
// library's operator delete stays as it is.
//
// Not built under a sanitizer, whose own operator new checks pairs of
// new and delete.
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELMORA_SANITIZED_NEW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED_NEW 1
#endif

#ifndef VELMORA_SANITIZED_NEW

namespace {

constexpr std::size_t kAlignedFrom = 64 * 1024;
constexpr std::size_t kLine = 64;

void* Allocate(std::size_t ASize) noexcept
{
    if (ASize < kAlignedFrom)
        return std::malloc(ASize == 0 ? 1 : ASize);
    void* p = nullptr;
    return ::posix_memalign(&p, kLine, ASize) == 0 ? p : nullptr;
}

void* AllocateOrThrow(std::size_t ASize)
{
    for (;;) {
        if (void* p = Allocate(ASize))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

}  // namespace

void* operator new(std::size_t ASize)
{
    return AllocateOrThrow(ASize);
}

void* operator new[](std::size_t ASize)
{
    return AllocateOrThrow(ASize);
}

void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept
{
    try {
        return AllocateOrThrow(ASize);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t ASize, const std::nothrow_t&) noexcept
{
    try {
        return AllocateOrThrow(ASize);
    } catch (...) {
        return nullptr;
    }
}

#endif
