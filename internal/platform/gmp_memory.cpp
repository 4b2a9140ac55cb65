#include "internal/platform/gmp_memory.hpp"

#include <gmp.h>

#include <atomic>
#include <cstdlib>

namespace arbmath::platform {

namespace {

std::atomic<void*> reserve{nullptr};
std::size_t reserveBytes = 0;
void (*onExhausted)() noexcept = nullptr;

// The block `attempt` gets, giving the reserve back to the heap when it refuses. When another
// thread has spent the reserve just before, its memory may serve this one too: one more try.
template <class Attempt>
void* WithReserve(Attempt attempt) noexcept {
  for (;;) {
    if (void* block = attempt()) return block;
    void* spare = reserve.exchange(nullptr);
    if (spare == nullptr) break;
    std::free(spare);
  }
  if (void* block = attempt()) return block;
  onExhausted();
  std::abort();  // `exhausted` returned, which it must not
}

void* Allocate(std::size_t size) noexcept {
  return WithReserve([size] { return std::malloc(size); });
}

void* Reallocate(void* block, std::size_t /*oldSize*/, std::size_t size) noexcept {
  return WithReserve([block, size] { return std::realloc(block, size); });
}

void Free(void* block, std::size_t /*size*/) noexcept {
  std::free(block);
}

}  // namespace

void InstallGmpReserve(std::size_t bytes, void (*exhausted)() noexcept) {
  reserveBytes = bytes;
  onExhausted = exhausted;
  mp_set_memory_functions(&Allocate, &Reallocate, &Free);
  RestoreGmpReserve();
}

bool RestoreGmpReserve() noexcept {
  if (reserveBytes == 0 || reserve.load() != nullptr) return true;
  void* block = std::malloc(reserveBytes);
  if (block == nullptr) return false;
  void* none = nullptr;
  if (!reserve.compare_exchange_strong(none, block)) std::free(block);
  return true;
}

}  // namespace arbmath::platform
