#pragma once
// Replaces the global operator new of the one binary that includes this header
// (a benchmark's main file) with one that counts the allocations made by each
// thread. Include it in exactly one source file of that binary.
//
//   const std::size_t before = dikto::test_alloc::count();
//   work();
//   const std::size_t made = dikto::test_alloc::count() - before;

// The replaced operators below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace dikto::test_alloc {
inline thread_local std::size_t t_allocations = 0;
// Allocations made so far by the calling thread.
inline std::size_t count() { return t_allocations; }
}  // namespace dikto::test_alloc

void* operator new(std::size_t size) {
  ++dikto::test_alloc::t_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
