// Allocations that fail on request, for tests of what the library does
// when memory runs out. The header replaces the global allocation
// functions, so exactly one file of a test program includes it.
#ifndef QUOR_TEST_ALLOCATION_FAILURES_H
#define QUOR_TEST_ALLOCATION_FAILURES_H

#include <cstddef>
#include <cstdlib>
#include <new>

namespace quortest {
// Allocations left before one fails, when not negative: the allocation
// that finds it 0 throws std::bad_alloc and leaves it at -1, so a test
// that set it tells from -1 afterwards that one was refused.
inline long gAllocationsLeft = -1;
}  // namespace quortest

void* operator new(std::size_t n) {
  if (quortest::gAllocationsLeft >= 0 && quortest::gAllocationsLeft-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#endif  // QUOR_TEST_ALLOCATION_FAILURES_H
