#ifndef VORX_TEST_REFUSING_HEAP_H
#define VORX_TEST_REFUSING_HEAP_H

#include <cstddef>

namespace vorxtest {

// A program that calls these gets the C++ allocation functions of
// refusing_heap.cpp: while refusing, every operator new of `bytes` or more
// fails as a full heap does (bad_alloc, or null for the nothrow forms).
void refuseAllocationsFrom(size_t bytes);
void allowAllocations();

}  // namespace vorxtest

#endif
