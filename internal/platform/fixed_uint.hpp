#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/platform/bigint.hpp"
#include "internal/platform/result.hpp"

namespace arbmath::platform {

namespace detail {
__extension__ using UInt128 = unsigned __int128;
}  // namespace detail

/// Unsigned 256-bit integer, four 64-bit limbs, least significant first. Arithmetic operators
/// wrap modulo 2^256 (as the contracts' unchecked blocks); the checked forms below report
/// overflow. A plain value type: trivially copyable, never allocates, never throws.
struct U256 {
  std::array<std::uint64_t, 4> limb{};

  constexpr U256() noexcept = default;
  constexpr U256(std::uint64_t v) noexcept : limb{v, 0, 0, 0} {}  // NOLINT: implicit on purpose

  [[nodiscard]] static constexpr U256 FromLimbs(std::uint64_t l0, std::uint64_t l1,
                                                std::uint64_t l2, std::uint64_t l3) noexcept {
    U256 r;
    r.limb = {l0, l1, l2, l3};
    return r;
  }
  /// 2^256 - 1.
  [[nodiscard]] static constexpr U256 Max() noexcept {
    const std::uint64_t ones = ~std::uint64_t{0};
    return FromLimbs(ones, ones, ones, ones);
  }
  [[nodiscard]] constexpr bool IsZero() const noexcept {
    return (limb[0] | limb[1] | limb[2] | limb[3]) == 0;
  }
};

/// Unsigned 512-bit integer, eight limbs, least significant first: the exact product of two
/// U256 values.
struct U512 {
  std::array<std::uint64_t, 8> limb{};
};

// Limb by limb: std::array's == would call memcmp, a call on every comparison of a hot loop.
[[nodiscard]] constexpr bool operator==(const U256& a, const U256& b) noexcept {
  return ((a.limb[0] ^ b.limb[0]) | (a.limb[1] ^ b.limb[1]) | (a.limb[2] ^ b.limb[2]) |
          (a.limb[3] ^ b.limb[3])) == 0;
}
[[nodiscard]] constexpr std::strong_ordering operator<=>(const U256& a, const U256& b) noexcept {
  for (std::size_t i = 4; i-- > 0;) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] <=> b.limb[i];
  }
  return std::strong_ordering::equal;
}
[[nodiscard]] constexpr bool operator==(const U512& a, const U512& b) noexcept {
  return a.limb == b.limb;
}

[[nodiscard]] constexpr U256 operator+(U256 a, U256 b) noexcept {
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const detail::UInt128 s = detail::UInt128{a.limb[i]} + b.limb[i] + carry;
    a.limb[i] = static_cast<std::uint64_t>(s);
    carry = static_cast<std::uint64_t>(s >> 64);
  }
  return a;
}

[[nodiscard]] constexpr U256 operator-(U256 a, U256 b) noexcept {
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t x = a.limb[i];
    const std::uint64_t d = x - b.limb[i];
    const std::uint64_t borrowOut = (x < b.limb[i]) | (d < borrow);
    a.limb[i] = d - borrow;
    borrow = borrowOut;
  }
  return a;
}

/// The low 256 bits of a * b.
[[nodiscard, gnu::always_inline]] constexpr U256 operator*(U256 a, U256 b) noexcept {
  if (((a.limb[2] | a.limb[3]) | (b.limb[2] | b.limb[3])) == 0) {
    // Both below 2^128: (a1·2^64 + a0)(b1·2^64 + b0) in four products, no wrap.
    const detail::UInt128 ll = detail::UInt128{a.limb[0]} * b.limb[0];
    const detail::UInt128 lh = detail::UInt128{a.limb[0]} * b.limb[1];
    const detail::UInt128 hl = detail::UInt128{a.limb[1]} * b.limb[0];
    const detail::UInt128 hh = detail::UInt128{a.limb[1]} * b.limb[1];
    const detail::UInt128 mid =
        (ll >> 64) + static_cast<std::uint64_t>(lh) + static_cast<std::uint64_t>(hl);  // < 3·2^64
    const detail::UInt128 high = hh + (lh >> 64) + (hl >> 64) + (mid >> 64);           // < 2^128
    return U256::FromLimbs(static_cast<std::uint64_t>(ll), static_cast<std::uint64_t>(mid),
                           static_cast<std::uint64_t>(high),
                           static_cast<std::uint64_t>(high >> 64));
  }
  U256 r;
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; i + j < 4; ++j) {
      const detail::UInt128 p = detail::UInt128{a.limb[i]} * b.limb[j] + r.limb[i + j] + carry;
      r.limb[i + j] = static_cast<std::uint64_t>(p);
      carry = static_cast<std::uint64_t>(p >> 64);
    }
  }
  return r;
}

[[nodiscard]] constexpr U256 operator&(U256 a, U256 b) noexcept {
  for (std::size_t i = 0; i < 4; ++i) a.limb[i] &= b.limb[i];
  return a;
}
[[nodiscard]] constexpr U256 operator|(U256 a, U256 b) noexcept {
  for (std::size_t i = 0; i < 4; ++i) a.limb[i] |= b.limb[i];
  return a;
}
[[nodiscard]] constexpr U256 operator^(U256 a, U256 b) noexcept {
  for (std::size_t i = 0; i < 4; ++i) a.limb[i] ^= b.limb[i];
  return a;
}
[[nodiscard]] constexpr U256 operator~(U256 a) noexcept {
  for (std::uint64_t& l : a.limb) l = ~l;
  return a;
}

/// a * 2^shift modulo 2^256; 0 for shift >= 256.
[[nodiscard]] constexpr U256 operator<<(U256 a, unsigned shift) noexcept {
  if (shift >= 256) return U256{};
  // Whole words by two fixed moves, then the bits: no limb is indexed by a variable, so the
  // limbs stay in registers (an indexed copy goes through memory, and reading it back in
  // wider loads stalls store forwarding). The bits a limb passes up, x >> (64 − s), are
  // taken in two steps so that s = 0 passes none.
  auto& l = a.limb;
  if ((shift & 128U) != 0) l = {0, 0, l[0], l[1]};
  if ((shift & 64U) != 0) l = {0, l[0], l[1], l[2]};
  const unsigned s = shift % 64;
  const auto up = [s](std::uint64_t x) { return x >> (63 - s) >> 1; };
  return U256::FromLimbs(l[0] << s, (l[1] << s) | up(l[0]), (l[2] << s) | up(l[1]),
                         (l[3] << s) | up(l[2]));
}

/// floor(a / 2^shift); 0 for shift >= 256.
[[nodiscard]] constexpr U256 operator>>(U256 a, unsigned shift) noexcept {
  if (shift >= 256) return U256{};
  // As the left shift, mirrored.
  auto& l = a.limb;
  if ((shift & 128U) != 0) l = {l[2], l[3], 0, 0};
  if ((shift & 64U) != 0) l = {l[1], l[2], l[3], 0};
  const unsigned s = shift % 64;
  const auto down = [s](std::uint64_t x) { return x << (63 - s) << 1; };
  return U256::FromLimbs((l[0] >> s) | down(l[1]), (l[1] >> s) | down(l[2]),
                         (l[2] >> s) | down(l[3]), l[3] >> s);
}

/// Number of significant bits; 0 for 0.
[[nodiscard]] constexpr unsigned BitLength(const U256& a) noexcept {
  for (std::size_t i = 4; i-- > 0;) {
    if (a.limb[i] != 0) {
      return static_cast<unsigned>(64 * i) + 64u -
             static_cast<unsigned>(std::countl_zero(a.limb[i]));
    }
  }
  return 0;
}

/// Unsigned 128-bit integer, the compiler's own: the narrow operands of the fast paths.
using U128 = detail::UInt128;

[[nodiscard]] constexpr bool FitsU128(const U256& a) noexcept {
  return (a.limb[2] | a.limb[3]) == 0;
}
/// The low 128 bits of `a`.
[[nodiscard]] constexpr U128 ToU128(const U256& a) noexcept {
  return (U128{a.limb[1]} << 64) | a.limb[0];
}
[[nodiscard]] constexpr U256 FromU128(U128 v) noexcept {
  return U256::FromLimbs(static_cast<std::uint64_t>(v), static_cast<std::uint64_t>(v >> 64), 0, 0);
}

namespace detail {

struct QuotientRemainder64 {
  std::uint64_t quotient;
  std::uint64_t remainder;
};

// (hi·2^64 + lo) / d for hi < d, so that the quotient fits 64 bits: one hardware division on
// x86-64 (the generic 128-bit operators call a library routine per quotient and per remainder).
[[nodiscard]] constexpr QuotientRemainder64 Div128By64(std::uint64_t hi, std::uint64_t lo,
                                                       std::uint64_t d) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (!std::is_constant_evaluated()) {
    std::uint64_t q = 0;
    std::uint64_t r = 0;
    __asm__("divq %[d]" : "=a"(q), "=d"(r) : [d] "r"(d), "a"(lo), "d"(hi));
    return {q, r};
  }
#endif
  const UInt128 n = (UInt128{hi} << 64) | lo;
  return {static_cast<std::uint64_t>(n / d), static_cast<std::uint64_t>(n % d)};
}

// Number of limbs up to the most significant nonzero one (0 for zero).
template <std::size_t N>
[[nodiscard]] constexpr std::size_t UsedLimbs(const std::array<std::uint64_t, N>& x) noexcept {
  std::size_t n = N;
  while (n > 0 && x[n - 1] == 0) --n;
  return n;
}

// Long division of the m-limb u by the n-limb v (1 <= n <= m, v[n-1] != 0): the quotient into
// q[0 .. m-n], the remainder into r[0 .. n-1]. Knuth's algorithm D (TAOCP 4.3.1) on 64-bit
// digits: each quotient digit is estimated from the top two digits of the remainder and the
// top digit of the normalised divisor, corrected with the second digit (so it is at most one
// too large), and the rare remaining excess is added back.
// The divisor's length is a template parameter so that the inner loops unroll.
template <std::size_t M, std::size_t N>
constexpr void DivModLimbsN(const std::array<std::uint64_t, M>& u, std::size_t m,
                            const std::uint64_t* v, std::uint64_t* q, std::uint64_t* r) noexcept {
  const std::size_t n = N;  // Knuth's name for the divisor's length
  if constexpr (n == 1) {
    std::uint64_t rem = 0;
    for (std::size_t j = m; j-- > 0;) {
      const QuotientRemainder64 d = Div128By64(rem, u[j], v[0]);  // rem < v[0]
      q[j] = d.quotient;
      rem = d.remainder;
    }
    r[0] = rem;
  } else {
    // Normalise so that the divisor's top bit is set; the numerator grows by one limb.
    const auto s = static_cast<unsigned>(std::countl_zero(v[n - 1]));
    std::array<std::uint64_t, n> vn{};
    std::array<std::uint64_t, M + 1> un{};
    for (std::size_t i = n; i-- > 1;) {
      vn[i] = s == 0 ? v[i] : (v[i] << s) | (v[i - 1] >> (64 - s));
    }
    vn[0] = v[0] << s;
    un[m] = s == 0 ? 0 : u[m - 1] >> (64 - s);
    for (std::size_t i = m; i-- > 1;) {
      un[i] = s == 0 ? u[i] : (u[i] << s) | (u[i - 1] >> (64 - s));
    }
    un[0] = u[0] << s;

    const UInt128 base = UInt128{1} << 64;
    for (std::size_t j = m - n + 1; j-- > 0;) {
      // The running remainder is below the divisor, so its top digit is at most vn[n-1]; when
      // equal, the estimate is base − 1 (Knuth's step D3).
      UInt128 qhat;
      UInt128 rhat;
      if (un[j + n] >= vn[n - 1]) {
        qhat = base - 1;
        rhat = UInt128{un[j + n - 1]} + vn[n - 1];
      } else {
        const QuotientRemainder64 d = Div128By64(un[j + n], un[j + n - 1], vn[n - 1]);
        qhat = d.quotient;
        rhat = d.remainder;
      }
      while (rhat < base && qhat * vn[n - 2] > ((rhat << 64) | un[j + n - 2])) {
        --qhat;
        rhat += vn[n - 1];
      }
      // un[j .. j+n] -= qhat * vn
      std::uint64_t mulCarry = 0;
      std::uint64_t borrow = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const UInt128 p = qhat * vn[i] + mulCarry;
        mulCarry = static_cast<std::uint64_t>(p >> 64);
        const auto lo = static_cast<std::uint64_t>(p);
        const std::uint64_t x = un[i + j];
        const std::uint64_t d = x - lo;
        const std::uint64_t borrowOut = (x < lo) | (d < borrow);
        un[i + j] = d - borrow;
        borrow = borrowOut;
      }
      const std::uint64_t sub = mulCarry + borrow;  // no wrap: mulCarry <= 2^64 - 2
      const bool negative = un[j + n] < sub;
      un[j + n] -= sub;
      q[j] = static_cast<std::uint64_t>(qhat);
      if (negative) {
        // qhat was one too large: add the divisor back once.
        --q[j];
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < n; ++i) {
          const UInt128 sum = UInt128{un[i + j]} + vn[i] + carry;
          un[i + j] = static_cast<std::uint64_t>(sum);
          carry = static_cast<std::uint64_t>(sum >> 64);
        }
        un[j + n] += carry;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      r[i] = s == 0 ? un[i] : (un[i] >> s) | (un[i + 1] << (64 - s));
    }
  }
}

template <std::size_t M>
constexpr void DivModLimbs(const std::array<std::uint64_t, M>& u, std::size_t m,
                           const std::uint64_t* v, std::size_t n, std::uint64_t* q,
                           std::uint64_t* r) noexcept {
  switch (n) {
    case 1:
      DivModLimbsN<M, 1>(u, m, v, q, r);
      break;
    case 2:
      DivModLimbsN<M, 2>(u, m, v, q, r);
      break;
    case 3:
      DivModLimbsN<M, 3>(u, m, v, q, r);
      break;
    default:
      DivModLimbsN<M, 4>(u, m, v, q, r);
      break;
  }
}

// Division by a normalised divisor (top bit set) through its reciprocal, which turns each
// quotient digit into two multiplications (Moller and Granlund, "Improved division by
// invariant integers", IEEE Trans. Computers 60(2), 2011; algorithms 4 to 6).

// floor((2^128 - 1) / d) - 2^64.
[[nodiscard]] constexpr std::uint64_t Reciprocal2By1(std::uint64_t d) noexcept {
  return Div128By64(~d, ~std::uint64_t{0}, d).quotient;
}

// floor((2^192 - 1) / (d1·2^64 + d0)) - 2^64.
[[nodiscard]] constexpr std::uint64_t Reciprocal3By2(std::uint64_t d1, std::uint64_t d0) noexcept {
  std::uint64_t v = Reciprocal2By1(d1);
  std::uint64_t p = d1 * v + d0;
  if (p < d0) {
    --v;
    if (p >= d1) {
      --v;
      p -= d1;
    }
    p -= d1;
  }
  const UInt128 t = UInt128{v} * d0;
  const auto t1 = static_cast<std::uint64_t>(t >> 64);
  const auto t0 = static_cast<std::uint64_t>(t);
  p += t1;
  if (p < t1) {
    --v;
    if (p > d1 || (p == d1 && t0 >= d0)) --v;
  }
  return v;
}

// The quotient digit of (u2, u1, u0) by (d1, d0), given (u2, u1) < (d1, d0); the remainder
// into (u1, u0). Arithmetic on 128 bits wraps, as the algorithm intends.
[[nodiscard]] constexpr std::uint64_t DivDigit3By2(std::uint64_t u2, std::uint64_t& u1,
                                                   std::uint64_t& u0, std::uint64_t d1,
                                                   std::uint64_t d0, std::uint64_t v) noexcept {
  const UInt128 q = UInt128{v} * u2 + ((UInt128{u2} << 64) | u1);
  auto q1 = static_cast<std::uint64_t>(q >> 64);
  const auto q0 = static_cast<std::uint64_t>(q);
  const std::uint64_t r1 = u1 - q1 * d1;
  const UInt128 d = (UInt128{d1} << 64) | d0;
  UInt128 r = ((UInt128{r1} << 64) | u0) - UInt128{d0} * q1 - d;
  ++q1;
  if (static_cast<std::uint64_t>(r >> 64) >= q0) {
    --q1;
    r += d;
  }
  if (r >= d) {
    ++q1;
    r -= d;
  }
  u1 = static_cast<std::uint64_t>(r >> 64);
  u0 = static_cast<std::uint64_t>(r);
  return q1;
}

// a / b and a mod b for a divisor of 65 to 128 bits, in registers.
constexpr void DivModBy128(const U256& a, std::uint64_t b1, std::uint64_t b0, U256& q,
                           U256& r) noexcept {
  const auto s = static_cast<unsigned>(std::countl_zero(b1));
  const std::uint64_t d1 = s == 0 ? b1 : (b1 << s) | (b0 >> (64 - s));
  const std::uint64_t d0 = b0 << s;
  const auto& l = a.limb;
  const std::uint64_t n4 = s == 0 ? 0 : l[3] >> (64 - s);
  const std::uint64_t n3 = s == 0 ? l[3] : (l[3] << s) | (l[2] >> (64 - s));
  std::uint64_t n2 = s == 0 ? l[2] : (l[2] << s) | (l[1] >> (64 - s));
  std::uint64_t n1 = s == 0 ? l[1] : (l[1] << s) | (l[0] >> (64 - s));
  std::uint64_t n0 = l[0] << s;
  if ((n4 | n3) == 0 && n2 < d1) {
    // One quotient digit: (n2, n1, n0) < (d1, d0)·2^64. The estimate from the top digits,
    // (n2, n1) / d1, is at most two too large, and comparing qhat·d0 with (rhat, n0) finds
    // the exact digit because the divisor has only these two digits (Knuth's step D3).
    const QuotientRemainder64 e = Div128By64(n2, n1, d1);
    std::uint64_t qhat = e.quotient;
    UInt128 rhat = e.remainder;
    while (rhat >> 64 == 0 && UInt128{qhat} * d0 > ((rhat << 64) | n0)) {
      --qhat;
      rhat += d1;
    }
    // The remainder (n2, n1, n0) - qhat·(d1, d0) is below the divisor, so 128 bits hold it and
    // the subtraction can be done modulo 2^128: only the low 64 bits of qhat·d1 survive the
    // shift.
    const std::uint64_t lowQhatD1 = qhat * d1;
    const UInt128 rem =
        ((UInt128{n1} << 64) | n0) - UInt128{qhat} * d0 - (UInt128{lowQhatD1} << 64);
    const auto r1 = static_cast<std::uint64_t>(rem >> 64);
    const auto r0 = static_cast<std::uint64_t>(rem);
    q = U256(qhat);
    r = U256::FromLimbs(s == 0 ? r0 : (r0 >> s) | (r1 << (64 - s)), r1 >> s, 0, 0);
    return;
  }
  // (n4, n3) < (d1, d0) because n4 < 2^s <= d1 when s > 0, and n4 = 0 < d1 otherwise.
  const std::uint64_t v = Reciprocal3By2(d1, d0);
  std::uint64_t hi = n3;
  const std::uint64_t q2 = DivDigit3By2(n4, hi, n2, d1, d0, v);
  const std::uint64_t q1 = DivDigit3By2(hi, n2, n1, d1, d0, v);
  const std::uint64_t q0 = DivDigit3By2(n2, n1, n0, d1, d0, v);
  q = U256::FromLimbs(q0, q1, q2, 0);
  r = U256::FromLimbs(s == 0 ? n0 : (n0 >> s) | (n1 << (64 - s)), n1 >> s, 0, 0);
}

// a / b and a mod b for a divisor below 2^64, in registers: one hardware division per limb,
// each remainder below b, so that no normalising shift is needed.
[[gnu::always_inline]] constexpr void DivModBy64(const U256& a, std::uint64_t b, U256& q,
                                                 U256& r) noexcept {
  std::uint64_t rem = 0;
  for (std::size_t j = UsedLimbs(a.limb); j-- > 0;) {
    const QuotientRemainder64 d = Div128By64(rem, a.limb[j], b);
    q.limb[j] = d.quotient;
    rem = d.remainder;
  }
  r = U256(rem);
}

}  // namespace detail

struct DivModResult {
  U256 quotient;
  U256 remainder;
};

namespace detail {

// Divisors of three or four limbs: the general long division, kept out of line so that the
// common narrow divisors below inline into their callers.
[[gnu::noinline]] constexpr DivModResult DivModWide(const U256& a, const U256& b) noexcept {
  DivModResult out;
  const std::size_t m = UsedLimbs(a.limb);
  if (b.limb[3] == 0) {
    DivModLimbsN<4, 3>(a.limb, m, b.limb.data(), out.quotient.limb.data(),
                       out.remainder.limb.data());
  } else {
    DivModLimbsN<4, 4>(a.limb, m, b.limb.data(), out.quotient.limb.data(),
                       out.remainder.limb.data());
  }
  return out;
}

}  // namespace detail

namespace detail {

// Every division but the single-digit one of DivMod, out of line.
[[gnu::noinline]] constexpr DivModResult DivModGeneral(const U256& a, const U256& b) noexcept {
  if (a < b) return {U256{}, a};
  DivModResult out;
  if ((b.limb[1] | b.limb[2] | b.limb[3]) == 0) {
    DivModBy64(a, b.limb[0], out.quotient, out.remainder);
  } else if ((b.limb[2] | b.limb[3]) == 0) {
    DivModBy128(a, b.limb[1], b.limb[0], out.quotient, out.remainder);
  } else {
    out = DivModWide(a, b);
  }
  return out;
}

}  // namespace detail

/// floor(a / b) and a mod b. Precondition: b != 0 (callers check). Never throws.
[[nodiscard, gnu::always_inline]] inline constexpr DivModResult DivMod(const U256& a,
                                                                       const U256& b) noexcept {
  if ((a.limb[2] | a.limb[3] | b.limb[1] | b.limb[2] | b.limb[3]) == 0 && a.limb[1] < b.limb[0]) {
    // A one-digit quotient of a one-digit divisor, the common case of the pool quotes: one
    // hardware division, in line.
    const detail::QuotientRemainder64 d = detail::Div128By64(a.limb[1], a.limb[0], b.limb[0]);
    return {U256(d.quotient), U256(d.remainder)};
  }
  return detail::DivModGeneral(a, b);
}

/// floor(a / b) and a mod b for a divisor of one limb (b != 0), in line: one hardware division
/// per limb of a, where DivMod first sorts its divisor by size out of line.
[[nodiscard, gnu::always_inline]] inline constexpr DivModResult DivModByLimb(
    const U256& a, std::uint64_t b) noexcept {
  DivModResult out;
  detail::DivModBy64(a, b, out.quotient, out.remainder);
  return out;
}

/// floor(a / b). Precondition: b != 0.
[[nodiscard]] constexpr U256 operator/(U256 a, U256 b) noexcept {
  return DivMod(a, b).quotient;
}
/// a mod b. Precondition: b != 0.
[[nodiscard]] constexpr U256 operator%(U256 a, U256 b) noexcept {
  return DivMod(a, b).remainder;
}

/// A 256-bit value as its two 128-bit halves: the wide operands of searches that keep their
/// amounts in 128-bit registers rather than in four limbs in memory.
struct U128Pair {
  U128 high;
  U128 low;
};

/// The exact product a·b.
[[nodiscard, gnu::always_inline]] constexpr U128Pair MulFull128(U128 a, U128 b) noexcept {
  const auto a0 = static_cast<std::uint64_t>(a);
  const auto a1 = static_cast<std::uint64_t>(a >> 64);
  const auto b0 = static_cast<std::uint64_t>(b);
  const auto b1 = static_cast<std::uint64_t>(b >> 64);
  const U128 ll = U128{a0} * b0;
  const U128 lh = U128{a0} * b1;
  const U128 hl = U128{a1} * b0;
  const U128 mid = (ll >> 64) + static_cast<std::uint64_t>(lh) + static_cast<std::uint64_t>(hl);
  const U128 high = U128{a1} * b1 + (lh >> 64) + (hl >> 64) + (mid >> 64);
  return {high, (mid << 64) | static_cast<std::uint64_t>(ll)};
}

struct DivMod128Result {
  U128 quotient;
  U128 remainder;
};

namespace detail {

// The quotient digit of (u2, u1, u0) by the normalised (d1, d0), given (u2, u1) < (d1, d0),
// and the remainder, which is below the divisor: one hardware division for the estimate from
// the top digits, which is at most two too large, and the second digit of the divisor to
// correct it (Knuth's step D3).
[[nodiscard]] constexpr DivMod128Result DivDigitBy128(std::uint64_t u2, std::uint64_t u1,
                                                      std::uint64_t u0, std::uint64_t d1,
                                                      std::uint64_t d0) noexcept {
  // The digit fits 64 bits: its products are single multiplications.
  std::uint64_t qhat = ~std::uint64_t{0};
  U128 rhat = U128{u1} + d1;
  if (u2 != d1) {
    const QuotientRemainder64 e = Div128By64(u2, u1, d1);
    qhat = e.quotient;
    rhat = e.remainder;
  }
  while (rhat >> 64 == 0 && U128{qhat} * d0 > ((rhat << 64) | u0)) {
    --qhat;
    rhat += d1;
  }
  // Only the low 64 bits of qhat·d1 survive the shift: the remainder is below 2^128.
  const std::uint64_t lowQhatD1 = qhat * d1;
  const U128 remainder = ((U128{u1} << 64) | u0) - U128{qhat} * d0 - (U128{lowQhatD1} << 64);
  return {qhat, remainder};
}

}  // namespace detail

/// floor(a / b) and a mod b when the quotient fits 128 bits. Precondition: a.high < b (so
/// b != 0). One 64-bit hardware division a quotient digit, and one digit only for a quotient
/// below 2^64.
[[nodiscard]] constexpr DivMod128Result DivMod128(const U128Pair& a, U128 b) noexcept {
  const auto l1 = static_cast<std::uint64_t>(a.low >> 64);
  const auto l0 = static_cast<std::uint64_t>(a.low);
  if (b >> 64 == 0) {
    const auto d = static_cast<std::uint64_t>(b);
    if (a.high == 0 && l1 < d) {
      // A quotient below 2^64: one hardware division.
      const detail::QuotientRemainder64 q = detail::Div128By64(l1, l0, d);
      return {q.quotient, q.remainder};
    }
    const detail::QuotientRemainder64 q1 =
        detail::Div128By64(static_cast<std::uint64_t>(a.high), l1, d);
    const detail::QuotientRemainder64 q0 = detail::Div128By64(q1.remainder, l0, d);
    return {(U128{q1.quotient} << 64) | q0.quotient, q0.remainder};
  }
  // Normalise so that the divisor's top bit is set; a.high < b keeps the shifted high half
  // below the shifted divisor, so the quotient keeps two digits. Limb by limb: the bits a
  // limb passes up, x >> (64 − s), are taken in two steps so that s = 0 passes none.
  const auto b1 = static_cast<std::uint64_t>(b >> 64);
  const auto b0 = static_cast<std::uint64_t>(b);
  const auto s = static_cast<unsigned>(std::countl_zero(b1));
  const auto carried = [s](std::uint64_t x) { return x >> (63 - s) >> 1; };
  const std::uint64_t d1 = (b1 << s) | carried(b0);
  const std::uint64_t d0 = b0 << s;
  const auto a3 = static_cast<std::uint64_t>(a.high >> 64);
  const auto a2 = static_cast<std::uint64_t>(a.high);
  const std::uint64_t n3 = (a3 << s) | carried(a2);
  const std::uint64_t n2 = (a2 << s) | carried(l1);
  const std::uint64_t n1 = (l1 << s) | carried(l0);
  const std::uint64_t n0 = l0 << s;
  std::uint64_t q1 = 0;
  U128 rest = (U128{n2} << 64) | n1;
  if (n3 != 0 || rest >= ((U128{d1} << 64) | d0)) {
    const DivMod128Result top = detail::DivDigitBy128(n3, n2, n1, d1, d0);
    q1 = static_cast<std::uint64_t>(top.quotient);
    rest = top.remainder;
  }
  const DivMod128Result bottom = detail::DivDigitBy128(
      static_cast<std::uint64_t>(rest >> 64), static_cast<std::uint64_t>(rest), n0, d1, d0);
  const auto r1 = static_cast<std::uint64_t>(bottom.remainder >> 64);
  const auto r0 = static_cast<std::uint64_t>(bottom.remainder);
  const U128 remainder = (U128{r1 >> s} << 64) | (r0 >> s) | (r1 << (63 - s) << 1);
  return {(U128{q1} << 64) | bottom.quotient, remainder};
}

/// a + b; nullopt when the sum is 2^256 or more.
[[nodiscard]] constexpr std::optional<U256> CheckedAdd(U256 a, U256 b) noexcept {
  const U256 s = a + b;
  if (s < a) return std::nullopt;
  return s;
}
/// a - b; nullopt when b > a.
[[nodiscard]] constexpr std::optional<U256> CheckedSub(U256 a, U256 b) noexcept {
  if (b > a) return std::nullopt;
  return a - b;
}

namespace detail {

// Schoolbook product of the low N limbs of a and b, whose higher limbs are zero; the limbs of
// r from 2N up stay zero. N is fixed so that the loops unroll.
template <std::size_t N>
constexpr void MulLimbs(const U256& a, const U256& b, U512& r) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < N; ++j) {
      const UInt128 p = UInt128{a.limb[i]} * b.limb[j] + r.limb[i + j] + carry;
      r.limb[i + j] = static_cast<std::uint64_t>(p);
      carry = static_cast<std::uint64_t>(p >> 64);
    }
    r.limb[i + N] = carry;
  }
}

}  // namespace detail

/// The exact 512-bit product a * b.
[[nodiscard]] constexpr U512 MulFull(const U256& a, const U256& b) noexcept {
  // Skip the rows and columns of zero top limbs: the pool models mostly multiply 64-, 128- and
  // 160-bit values.
  U512 r;
  const std::uint64_t top = a.limb[3] | b.limb[3];
  const std::uint64_t upper = top | a.limb[2] | b.limb[2];
  if ((upper | a.limb[1] | b.limb[1]) == 0) {
    detail::MulLimbs<1>(a, b, r);
  } else if (upper == 0) {
    detail::MulLimbs<2>(a, b, r);
  } else if (top == 0) {
    detail::MulLimbs<3>(a, b, r);
  } else {
    detail::MulLimbs<4>(a, b, r);
  }
  return r;
}

[[nodiscard]] constexpr std::strong_ordering operator<=>(const U512& a, const U512& b) noexcept {
  for (std::size_t i = 8; i-- > 0;) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] <=> b.limb[i];
  }
  return std::strong_ordering::equal;
}

/// a + b modulo 2^512.
[[nodiscard]] constexpr U512 operator+(U512 a, const U256& b) noexcept {
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const detail::UInt128 s = detail::UInt128{a.limb[i]} + (i < 4 ? b.limb[i] : 0) + carry;
    a.limb[i] = static_cast<std::uint64_t>(s);
    carry = static_cast<std::uint64_t>(s >> 64);
  }
  return a;
}

/// floor(a / b) and a mod b; nullopt when b == 0 or the quotient is 2^256 or more.
[[nodiscard, gnu::always_inline]] constexpr std::optional<DivModResult> DivModU512(
    const U512& a, const U256& b) noexcept {
  if (b.IsZero()) return std::nullopt;
  const U256 hi = U256::FromLimbs(a.limb[4], a.limb[5], a.limb[6], a.limb[7]);
  if (hi.IsZero()) return DivMod(U256::FromLimbs(a.limb[0], a.limb[1], a.limb[2], a.limb[3]), b);
  // The quotient fits 256 bits exactly when the high half is below the divisor.
  if (hi >= b) return std::nullopt;
  std::array<std::uint64_t, 8> q{};
  DivModResult out;
  detail::DivModLimbs(a.limb, detail::UsedLimbs(a.limb), b.limb.data(), detail::UsedLimbs(b.limb),
                      q.data(), out.remainder.limb.data());
  out.quotient = U256::FromLimbs(q[0], q[1], q[2], q[3]);
  return out;
}

/// a * b; nullopt when the product is 2^256 or more.
[[nodiscard]] constexpr std::optional<U256> CheckedMul(U256 a, U256 b) noexcept {
  if (FitsU128(a) && FitsU128(b)) return a * b;  // < 2^256
  const U512 p = MulFull(a, b);
  if ((p.limb[4] | p.limb[5] | p.limb[6] | p.limb[7]) != 0) return std::nullopt;
  return U256::FromLimbs(p.limb[0], p.limb[1], p.limb[2], p.limb[3]);
}

namespace detail {

struct MulDivParts {
  U256 quotient;
  bool exact = true;  // remainder == 0
};

// floor(a*b/c) and whether it was exact; nullopt when c == 0 or the quotient exceeds 256 bits.
[[nodiscard]] constexpr std::optional<MulDivParts> MulDivImpl(U256 a, U256 b, U256 c) noexcept {
  if (c.IsZero()) return std::nullopt;
  if ((a.limb[1] | a.limb[2] | a.limb[3] | b.limb[1] | b.limb[2] | b.limb[3] | c.limb[1] |
       c.limb[2] | c.limb[3]) == 0) {
    // Every operand below 2^64: while the quotient fits 64 bits, one hardware division.
    const UInt128 p = UInt128{a.limb[0]} * b.limb[0];
    const auto hi = static_cast<std::uint64_t>(p >> 64);
    if (hi < c.limb[0]) {
      const QuotientRemainder64 d = Div128By64(hi, static_cast<std::uint64_t>(p), c.limb[0]);
      return MulDivParts{U256(d.quotient), d.remainder == 0};
    }
  }
  if (FitsU128(a) && FitsU128(b) && FitsU128(c)) {
    // Factors and divisor below 2^128: the product in four 64-bit multiplications and, while
    // the quotient fits 128 bits, one or two quotient digits, never the general division.
    const U128Pair p = MulFull128(ToU128(a), ToU128(b));
    const U128 divisor = ToU128(c);
    if (p.high < divisor) {
      const DivMod128Result d = DivMod128(p, divisor);
      return MulDivParts{FromU128(d.quotient), d.remainder == 0};
    }
  }
  const std::optional<DivModResult> d = DivModU512(MulFull(a, b), c);
  if (!d) return std::nullopt;
  return MulDivParts{d->quotient, d->remainder.IsZero()};
}

}  // namespace detail

/// floor(a*b/c) with a 512-bit intermediate; nullopt when c == 0 or the result exceeds 256 bits.
/// Never throws, never allocates.
[[nodiscard]] constexpr std::optional<U256> MulDiv(U256 a, U256 b, U256 c) noexcept {
  const std::optional<detail::MulDivParts> d = detail::MulDivImpl(a, b, c);
  if (!d) return std::nullopt;
  return d->quotient;
}

/// ceil(a*b/c); nullopt when c == 0, the result exceeds 256 bits, or the rounding up itself
/// overflows. Never throws, never allocates.
[[nodiscard]] constexpr std::optional<U256> MulDivRoundingUp(U256 a, U256 b, U256 c) noexcept {
  const std::optional<detail::MulDivParts> d = detail::MulDivImpl(a, b, c);
  if (!d) return std::nullopt;
  if (d->exact) return d->quotient;
  if (d->quotient == U256::Max()) return std::nullopt;
  return d->quotient + 1;
}

/// ceil(a/b); nullopt when b == 0. Never throws.
[[nodiscard]] constexpr std::optional<U256> DivRoundingUp(U256 a, U256 b) noexcept {
  if (b.IsZero()) return std::nullopt;
  const DivModResult d = DivMod(a, b);
  // No overflow: the quotient is below 2^256 - 1 whenever the remainder is nonzero (b >= 2).
  return d.remainder.IsZero() ? d.quotient : d.quotient + 1;
}

/// The exact value of `x`: one allocation, of as many limbs as the value needs (none for 0).
[[nodiscard]] BigInt ToBigInt(const U256& x);
[[nodiscard]] BigInt ToBigInt(U128 x);
/// The same, made in place as the value of a Result: what a quote returns, without the move
/// (and the moved-from integer's set-up and release) that returning a BigInt through its
/// Result costs.
[[nodiscard]] Result<BigInt> ToBigIntResult(const U256& x);
[[nodiscard]] Result<BigInt> ToBigIntResult(U128 x);

/// n as a U128 when 0 <= n < 2^maxBits (maxBits at most 128), read straight from its limbs;
/// nullopt otherwise. Allocates nothing.
[[nodiscard, gnu::always_inline]] inline std::optional<U128> U128IfFits(
    const BigInt& n, unsigned maxBits = 128) noexcept {
  const mpz_srcptr z = n.get_mpz_t();
  if (mpz_sgn(z) < 0 || mpz_size(z) > 2) return std::nullopt;
  // Limbs past the size read as zero.
  const U128 result = (U128{mpz_getlimbn(z, 1)} << 64) | mpz_getlimbn(z, 0);
  if (maxBits < 128 && (result >> maxBits) != 0) return std::nullopt;
  return result;
}

/// n as a U256 when 0 <= n < 2^maxBits (maxBits at most 256), read straight from its limbs;
/// nullopt otherwise. Allocates nothing: the test by which a fast path takes its operands
/// and leaves the others to the general path.
[[nodiscard, gnu::always_inline]] inline std::optional<U256> U256IfFits(
    const BigInt& n, unsigned maxBits = 256) noexcept {
  const mpz_srcptr z = n.get_mpz_t();
  if (mpz_sgn(z) < 0) return std::nullopt;
  const std::size_t size = mpz_size(z);
  if (size > 4) return std::nullopt;
  const mp_limb_t* limbs = mpz_limbs_read(z);
  U256 result;
  for (std::size_t i = 0; i < size; ++i) result.limb[i] = limbs[i];
  if (BitLength(result) > maxBits) return std::nullopt;
  return result;
}

/// `n` when 0 <= n < 2^256. Otherwise the error "value N overflows 256 bits" or, for n < 0,
/// "negative value N does not fit an unsigned 256-bit integer". Never throws except
/// std::bad_alloc.
[[nodiscard]] Result<U256> U256FromBigInt(const BigInt& n);

/// A read-only GMP integer over x's limbs, built in `view` and valid while x lives: x given
/// to GMP and MPFR without a copy or an allocation.
[[nodiscard]] inline mpz_srcptr AsMpz(const U256& x, mpz_t view) noexcept {
  static_assert(sizeof(mp_limb_t) == sizeof(std::uint64_t), "64-bit limbs are assumed");
  return mpz_roinit_n(view, reinterpret_cast<const mp_limb_t*>(x.limb.data()), 4);
}

/// Decimal digits of `x`, without leading zeros ("0" for zero).
[[nodiscard]] std::string ToDecimalString(const U256& x);

/// Reads one or more ASCII digits (leading zeros allowed; no sign, blank or other character).
/// Errors: "invalid unsigned decimal \"TEXT\"" for anything else, "value TEXT overflows 256 bits"
/// for a value of 2^256 or more. Never throws except std::bad_alloc.
[[nodiscard]] Result<U256> U256FromDecimal(std::string_view text);

/// The least t in (lo, hi] with covers(t), given !covers(lo) and covers(hi), by bisection;
/// `covers` must be monotone (false below some point, true from it on).
template <class Pred>
[[nodiscard]] U256 Bisect(U256 lo, U256 hi, const Pred& covers) {
  while (hi - lo > 1) {
    const U256 mid = lo + ((hi - lo) >> 1);
    if (covers(mid)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

}  // namespace arbmath::platform
