/*
 * Replaces the global C++ allocation and release functions with malloc and free wrappers that can
 * be made to fail. Every request at or above a shared threshold throws bad_alloc, or yields null
 * in the nothrow forms. The threshold is an atomic, written by refuseAllocationsFrom and
 * allowAllocations and read on each allocation.
 */
#include "refusing_heap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// This is the largest size_t, which only a request of that very size can reach.
constexpr size_t kNothingRefused = static_cast<size_t>(-1);
std::atomic<size_t> refusedFrom{kNothingRefused};

void* allocate(size_t size)
{
    if (size >= refusedFrom.load(std::memory_order_relaxed)) throw std::bad_alloc();
    // malloc(0) may return null, which would read as failure here. Asking for one byte gives every
    // successful zero-size request a distinct pointer.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocateOrNull(size_t size) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

namespace vorxtest {

void refuseAllocationsFrom(size_t bytes)
{
    refusedFrom = bytes;
}

void allowAllocations()
{
    refusedFrom = kNothingRefused;
}

}  // namespace vorxtest

// Every form comes from here, the nothrow ones included: the sanitizer's
// runtime has its own, which must never pair with the release below.
void* operator new(size_t size)
{
    return allocate(size);
}

void* operator new[](size_t size)
{
    return allocate(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
