#pragma once

// The contract ABI as the sync and the chain tests need it: 32-byte words, selectors, calls
// and constructors with tuples and dynamic arrays, and bounds-checked reads of what calls
// return. Hexadecimal text is what JSON-RPC carries.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/pools/int256.hpp"
#include "pkg/types/address.hpp"

namespace arbmath::chain {

using platform::Result;
using platform::U256;
using Bytes = std::vector<std::uint8_t>;
using Hash = std::array<std::uint8_t, 32>;

/// Keccak-256 of `data` (the original padding, not SHA3-256's).
[[nodiscard]] Hash Keccak256(std::span<const std::uint8_t> data);
[[nodiscard]] Hash Keccak256(std::string_view text);

/// The first four bytes of the Keccak-256 of a canonical signature ("transfer(address,uint256)").
[[nodiscard]] std::array<std::uint8_t, 4> Selector(std::string_view signature);

/// "0x" and two lower-case digits a byte.
[[nodiscard]] std::string ToHex(std::span<const std::uint8_t> bytes);
/// Bytes from "0x"-prefixed hexadecimal text of an even number of digits (either case).
/// Error: "invalid hex data: TEXT" (the text cut to 40 characters).
[[nodiscard]] Result<Bytes> FromHex(std::string_view text);
/// A JSON-RPC quantity: "0x" and at most 64 digits without leading zeros ("0x0" for zero).
/// Error: "invalid quantity: TEXT".
[[nodiscard]] Result<U256> QuantityFromHex(std::string_view text);
[[nodiscard]] std::string QuantityToHex(const U256& value);

/// One argument of a call, a tuple or an array: a static word or a dynamic value.
class AbiValue {
 public:
  [[nodiscard]] static AbiValue Uint(const U256& value);
  [[nodiscard]] static AbiValue Int(const pools::Int256& value);
  [[nodiscard]] static AbiValue Int(std::int64_t value);
  [[nodiscard]] static AbiValue Bool(bool value);
  [[nodiscard]] static AbiValue Address(const types::Address& value);
  /// A fixed bytesN (N <= 32), left-aligned in its word.
  [[nodiscard]] static AbiValue FixedBytes(std::span<const std::uint8_t> value);
  [[nodiscard]] static AbiValue DynamicBytes(std::span<const std::uint8_t> value);
  [[nodiscard]] static AbiValue String(std::string_view value);
  /// A tuple (struct) of its members, dynamic when one of them is.
  [[nodiscard]] static AbiValue Tuple(std::vector<AbiValue> members);
  /// A dynamic array T[]; its elements share one type.
  [[nodiscard]] static AbiValue Array(std::vector<AbiValue> elements);

  [[nodiscard]] bool IsDynamic() const noexcept;
  /// Appends this value's encoding as it stands alone (a tuple's members head then tail).
  void AppendTo(Bytes& out) const;

 private:
  enum class Kind : std::uint8_t { kWord, kBytes, kTuple, kArray };
  AbiValue(Kind kind, Bytes bytes, std::vector<AbiValue> members)
      : kind_(kind), bytes_(std::move(bytes)), members_(std::move(members)) {}
  Kind kind_;
  Bytes bytes_;  // the word, or the dynamic bytes
  std::vector<AbiValue> members_;
};

/// The encoding of `args` as a call's arguments (a tuple of them).
[[nodiscard]] Bytes EncodeArguments(const std::vector<AbiValue>& args);
/// The selector of `signature` followed by the arguments.
[[nodiscard]] Bytes EncodeCall(std::string_view signature, const std::vector<AbiValue>& args);

/// Reads what a call returned. Every read checks its bounds; errors (exact texts):
/// "return data too short: N bytes, word W needs M", "invalid offset at word W",
/// "word W is not an address", "word W is not a bool", "word W is not an int24",
/// "word W is not an int128", "word W exceeds N bits".
class AbiReader {
 public:
  explicit AbiReader(std::span<const std::uint8_t> data) noexcept : data_(data) {}

  [[nodiscard]] std::size_t Size() const noexcept { return data_.size(); }
  [[nodiscard]] Result<U256> Word(std::size_t index) const;
  /// An unsigned word of at most `bits` bits.
  [[nodiscard]] Result<U256> Uint(std::size_t index, unsigned bits) const;
  [[nodiscard]] Result<types::Address> Address(std::size_t index) const;
  [[nodiscard]] Result<bool> Bool(std::size_t index) const;
  /// A signed word that fits int24 (sign-extended to the whole word, as the ABI has it).
  [[nodiscard]] Result<std::int32_t> Int24(std::size_t index) const;
  /// A signed word that fits int128.
  [[nodiscard]] Result<pools::Int256> Int128(std::size_t index) const;
  /// The dynamic bytes (or string) whose offset is word `index`.
  [[nodiscard]] Result<Bytes> DynamicBytes(std::size_t index) const;

 private:
  [[nodiscard]] Result<std::span<const std::uint8_t, 32>> Raw(std::size_t offset,
                                                              std::size_t index) const;
  std::span<const std::uint8_t> data_;
};

[[nodiscard]] U256 WordToU256(std::span<const std::uint8_t, 32> word) noexcept;
[[nodiscard]] std::array<std::uint8_t, 32> U256ToWord(const U256& value) noexcept;

}  // namespace arbmath::chain
