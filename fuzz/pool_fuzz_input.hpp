#pragma once

// The input reader and the failure report shared by the fuzz targets: bytes are read in order,
// and missing bytes read as zero, so that every input, however short, is a whole case.

#include <cstdint>
#include <cstdio>
#include <string>

#include "internal/platform/fixed_uint.hpp"

namespace arbmath::fuzz {

class PoolFuzzInput {
 public:
  PoolFuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  /// Whether every byte has been read.
  [[nodiscard]] bool AtEnd() const { return pos_ >= size_; }

  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  /// `n` bytes, least significant first (n <= 8).
  std::uint64_t Bytes(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(Byte()) << (8 * i);
    return v;
  }

  /// `bytes` bytes, most significant first (bytes <= 32).
  platform::U256 Wide(unsigned bytes) {
    platform::U256 v;
    for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | platform::U256(Byte());
    return v;
  }

  /// A length byte (0 to 32), then that many bytes, most significant first.
  platform::U256 Word() { return Wide(Byte() % 33U); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

/// Prints the violated property with the target's name and stops the fuzzer on it.
[[noreturn]] inline void FailFuzzCase(const char* target, const std::string& what) {
  (void)std::fprintf(stderr, "%s: %s\n", target, what.c_str());
  __builtin_trap();
}

}  // namespace arbmath::fuzz
