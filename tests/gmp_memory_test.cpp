#include "internal/platform/gmp_memory.hpp"

#include <gmp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "tests/address_space.hpp"

namespace arbmath::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

void Exhausted() noexcept {
  constexpr std::string_view kMessage = "gmp exhausted\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage.data(), kMessage.size());
  std::_Exit(7);
}

// Makes `x` an mpz of `bytes` bytes, its last bit set so that the memory is written.
void Grow(mpz_t x, std::size_t bytes) {
  const mp_bitcnt_t bits = mp_bitcnt_t{bytes} * 8;
  mpz_realloc2(x, bits);
  mpz_setbit(x, bits - 1);
}

// The heap refuses GMP a block: the reserve goes back, the call completes, and the reserve
// cannot be taken again while the block holds the memory.
TEST(GmpMemoryTest, ARefusedAllocationIsServedByGivingBackTheReserve) {
  if (testing::kSanitized) GTEST_SKIP() << "address-space limits mean nothing under a sanitizer";
  EXPECT_EXIT(
      {
        // Blocks larger than any free memory of the heap: each needs new address space.
        InstallGmpReserve(64 * kMiB, &Exhausted);
        if (!testing::LimitAddressSpace(kMiB)) std::_Exit(2);
        mpz_t x;
        mpz_init(x);
        Grow(x, 32 * kMiB);
        std::_Exit(RestoreGmpReserve() ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// With the reserve spent, a refused block ends the process through the program's handler,
// not through GMP's abort ("GNU MP: Cannot allocate memory").
TEST(GmpMemoryTest, ExhaustionEndsThroughTheHandler) {
  if (testing::kSanitized) GTEST_SKIP() << "address-space limits mean nothing under a sanitizer";
  EXPECT_EXIT(
      {
        InstallGmpReserve(kMiB, &Exhausted);
        if (!testing::LimitAddressSpace(kMiB)) std::_Exit(2);
        mpz_t x;
        mpz_init(x);
        Grow(x, 64 * kMiB);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(7), "^gmp exhausted\n$");
}

}  // namespace
}  // namespace arbmath::platform
