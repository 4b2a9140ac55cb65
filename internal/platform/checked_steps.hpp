#pragma once

#include <optional>
#include <string_view>

#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/result.hpp"

namespace arbmath::platform {

/// A chain of 256-bit steps with the pool contracts' checked arithmetic, judged once at its end:
/// the first step that would overflow, underflow or divide by zero is remembered, and every
/// failing step yields 0, so that a formula reads as one expression. Never throws.
class CheckedSteps {
 public:
  U256 Add(const U256& a, const U256& b) noexcept {
    const std::optional<U256> r = CheckedAdd(a, b);
    return r ? *r : Fail("arithmetic overflow");
  }
  U256 Sub(const U256& a, const U256& b) noexcept {
    const std::optional<U256> r = CheckedSub(a, b);
    return r ? *r : Fail("arithmetic underflow");
  }
  U256 Mul(const U256& a, const U256& b) noexcept {
    const std::optional<U256> r = CheckedMul(a, b);
    return r ? *r : Fail("arithmetic overflow");
  }
  U256 Div(const U256& a, const U256& b) noexcept {
    if (b.IsZero()) return Fail("division by zero");
    return a / b;
  }
  /// floor(a·b / c) through 512 bits.
  U256 MulDiv(const U256& a, const U256& b, const U256& c) noexcept {
    const std::optional<U256> r = platform::MulDiv(a, b, c);
    return r ? *r : Fail(c.IsZero() ? "division by zero" : "arithmetic overflow");
  }

  [[nodiscard]] bool Failed() const noexcept { return fault_ != nullptr; }
  /// "<fault> computing <what>" ("arithmetic overflow computing D"). Precondition: Failed().
  [[nodiscard]] Error Fault(std::string_view what) const {
    return Errorf("{} computing {}", fault_, what);
  }

 private:
  // Out of line and cold: the steps that succeed stay small enough to inline.
  [[gnu::cold, gnu::noinline]] U256 Fail(const char* fault) noexcept {
    if (fault_ == nullptr) fault_ = fault;
    return U256{};
  }

  const char* fault_ = nullptr;
};

}  // namespace arbmath::platform
