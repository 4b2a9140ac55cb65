#pragma once

// What the tool accepts. The library computes with integers and floats of any size; the tool
// bounds its input instead, so that every line it accepts is answered in a fraction of a
// second and in bounded memory, and everything beyond a bound is refused with an error that
// names the argument and the bound. The README lists these limits in one table.

#include <mpfr.h>

#include <cstddef>
#include <cstdint>

namespace arbmath::cli {

/// Bytes of one input line of `arbmath eval`, not counting its line break ("\n").
inline constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;
/// Bytes of a market or update file of `arbmath scan`, whose every line is held to the limits
/// of one eval line: a market of 80 000 pools with their ticks takes a few tens of MiB.
inline constexpr std::size_t kMaxMarketFileBytes = std::size_t{1} << 30;
/// Bytes held in reserve for GMP (gmp_memory.hpp), many times what one GMP call within these
/// limits asks for (a product of two wide floats of kMaxWidePrecision bits takes 16 KiB).
inline constexpr std::size_t kGmpReserveBytes = std::size_t{4} << 20;
/// Worker threads of a scan (`--threads`, and the Python package's `threads`).
inline constexpr std::uint32_t kMaxThreads = 1024;
/// Bytes of one answer line, not counting its line break.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{4} << 20;
/// Nesting of JSON lists and objects: a call is two levels, a record in a list four.
inline constexpr std::size_t kMaxJsonDepth = 64;
/// Values in one line or file, lists and objects counted with their elements (a record has
/// about 60).
inline constexpr std::size_t kMaxJsonValues = 100000;
/// Members of one JSON object (the widest object the tool reads, a record, has 27).
inline constexpr std::size_t kMaxObjectMembers = 256;
/// Elements of one list argument (hops of a path, pools, records to rank).
inline constexpr std::size_t kMaxListElements = 1000;
/// Decimal digits of one integer argument (a 256-bit integer has 78).
inline constexpr std::size_t kMaxIntegerDigits = 1024;
/// Bytes of one text argument (a symbol, an address, a decimal amount), and of one text in
/// an opportunity record.
inline constexpr std::size_t kMaxTextBytes = 4096;
/// Binary exponent of a wide-float argument: |e| with 2^(e-1) <= |x| < 2^e.
inline constexpr long kMaxWideExponent = 65536;
/// Precision of a wide-float argument, in bits (a double has 53).
inline constexpr mpfr_prec_t kMaxWidePrecision = mpfr_prec_t{1} << 16;

}  // namespace arbmath::cli
