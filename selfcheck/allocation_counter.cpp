// Counts the heap allocations of the selfcheck executable, so that every benchmark shows its
// allocations per iteration: operator new for the library's own objects, and GMP's memory
// functions for the limbs of its integers and floats (GMP calls malloc itself, never new).

#include <gmp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "harness/harness.hpp"

namespace {

thread_local std::uint64_t allocations = 0;

std::uint64_t Allocations() noexcept {
  return allocations;
}

void* CountedMalloc(std::size_t size) {
  ++allocations;
  // malloc(0) may return null; one byte keeps null meaning failure.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    (void)std::fputs("selfcheck: out of memory\n", stderr);
    std::abort();
  }
  return p;
}

void* CountedGmpRealloc(void* old, std::size_t /*oldSize*/, std::size_t newSize) {
  ++allocations;
  void* p = std::realloc(old, newSize == 0 ? 1 : newSize);
  if (p == nullptr) {
    (void)std::fputs("selfcheck: out of memory\n", stderr);
    std::abort();
  }
  return p;
}

void GmpFree(void* p, std::size_t /*size*/) {
  std::free(p);
}

// Installed before main, ahead of every benchmark.
[[maybe_unused]] const bool kInstalled = [] {
  mp_set_memory_functions(CountedMalloc, CountedGmpRealloc, GmpFree);
  arbmath::selfcheck::SetAllocationCounter(Allocations);
  return true;
}();

}  // namespace

void* operator new(std::size_t size) {
  return CountedMalloc(size);
}
void* operator new[](std::size_t size) {
  return CountedMalloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}
