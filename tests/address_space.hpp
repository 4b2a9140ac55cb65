#pragma once

// Limits on a process's address space, for tests of what happens when memory or a thread is
// refused. Used in the child process of a death test only.

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace arbmath::testing {

// A sanitizer maps terabytes of shadow memory and ends the process on an allocation failure
// of its own: limits on the address space say nothing about the code under test there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

/// Limits this process's address space to what it maps now and `headroom` bytes more, so that
/// a larger allocation or thread stack is refused. False when the limit cannot be set.
inline bool LimitAddressSpace(std::size_t headroom) {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  if (!(statm >> pages)) return false;
  const auto limit =
      static_cast<rlim_t>(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom);
  const rlimit bound{limit, limit};
  return setrlimit(RLIMIT_AS, &bound) == 0;
}

}  // namespace arbmath::testing
