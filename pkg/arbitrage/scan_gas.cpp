/*
 * Turns the gas and minimum-profit options, given as text, into exact integer fractions, and
 * charges a cycle's gas in its base token. ReadGas parses the prices and sets `native`; PriceGas
 * then fills the bases' gas fractions, `nativePrices` and the risk calculator, so it must follow
 * ReadGas and needs `bases` and `adjacency` filled. Gas multiplies a cycle's units by its base's
 * fraction. ReadMinProfits stands apart from these and relies on `bases` and the market. The
 * arithmetic stays in big integers, rounded only at the two upward divisions.
 */
#include <fmt/format.h>
#include <gmp.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "pkg/arbitrage/detail/scan_state.hpp"

namespace arbmath::arbitrage {

using detail::BaseInfo;
using detail::DecimalRatio;
using detail::Edge;
using detail::GasInputs;
using detail::RiskAmount;
using platform::Errorf;

namespace detail {

// Exact decimal text without a sign ("12", "0.5") as a fraction.
Result<Ratio> DecimalRatio(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // An empty text, a sign, "5." and ".5" are refused; a second point lands in the fraction and
  // fails the digit test there.
  if (whole.empty() || !digits(whole) || !digits(fraction) ||
      (point != std::string_view::npos && fraction.empty())) {
    return Errorf("expected decimal digits with an optional point, got \"{}\"", text);
  }
  // Base 10 said, since GMP reads a leading 0 ("0.5" gives "05") as octal.
  BigInt numerator(std::string(whole) + std::string(fraction), 10);
  BigInt denominator = platform::Pow10(static_cast<unsigned>(fraction.size()));
  // Not reduced: "0.50" gives 50/100. The denominator is a power of ten, so a value is zero
  // exactly when its numerator is, which is what callers test.
  return Ratio{std::move(numerator), std::move(denominator)};
}

}  // namespace detail

namespace {

// Answers the risk rules' gas-price question with the scan's price.
class FixedGasPrice final : public math::GasEstimator {
 public:
  explicit FixedGasPrice(math::UniversalDecimal price) : price_(std::move(price)) {}
  Result<std::uint64_t> EstimateFlashSwapGas(math::PoolPath /*route*/) override {
    return Error("not estimated");
  }
  Result<std::uint64_t> EstimateSwapGas(
      const math::ExchangeType& /*exchange*/,
      const std::shared_ptr<const math::PoolData>& /*pool*/) override {
    return Error("not estimated");
  }
  Result<math::UniversalDecimal> GetCurrentGasPrice() override { return price_; }

 private:
  math::UniversalDecimal price_;
};

// The spot price of the native token in the base (whole per whole, no fee) and its reserve of
// the native token, from one pool holding both.
struct Spot {
  Ratio price;
  BigInt nativeReserve;
};

Result<Spot> SpotPrice(const MarketPool& pool, std::size_t native, std::size_t base,
                       std::uint8_t nativeDecimals, std::uint8_t baseDecimals) {
  auto model = pools::VisitModel(pool.state, [&]<class Model>(Model, const auto& state) {
    return Model::SpotPrice(state, native, base);
  });
  if (!model) return model.error();
  Spot spot{std::move(model->price), std::move(model->reserve)};
  // Base units per native unit to whole per whole.
  spot.price.numerator *= platform::Pow10(nativeDecimals);
  // With 18 native and 6 base decimals, 2500·10^6 / 10^18 base units per native unit becomes 2500.
  spot.price.denominator *= platform::Pow10(baseDecimals);
  // A zero denominator would otherwise reach gasDenominator through PriceGas, and Gas divides by
  // it.
  if (spot.price.denominator == 0) return Error("empty pool");
  return spot;
}

}  // namespace

Result<GasInputs> Scanner::State::ReadGas() {
  const Market& m = market;
  auto gasPrice = DecimalRatio(options.gas.gasPriceGwei);
  if (!gasPrice) return Error::Wrap("gas price", gasPrice.error());
  const bool gasIsFree = gasPrice->numerator == 0;
  // A token named in the options must exist even when gas is free. The WETH fallback may be absent
  // then, which leaves `native` as it was.
  if (!options.gas.native.empty()) {
    auto named = m.FindToken(options.gas.native);
    if (!named) return Error::Wrap("native token", named.error());
    native = *named;
  } else if (auto weth = m.FindToken(std::string_view("WETH"))) {
    native = *weth;
  } else if (!gasIsFree) {
    return Error::Wrap("native token", weth.error());
  }

  std::map<std::size_t, Ratio> givenPrices;
  for (const auto& [name, text] : options.gas.nativePrice) {
    auto token = m.FindToken(name);
    if (!token) return Error::Wrap("native price", token.error());
    auto price = DecimalRatio(text);
    if (!price) return Error::Wrap(fmt::format("native price of {}", name), price.error());
    // A zero price would make gasNumerator zero, and so gas free for this base although the gas
    // price is not.
    if (price->numerator == 0) return Errorf("native price of {}: must be above 0", name);
    // Where two names resolve to one token, the later entry replaces the earlier one.
    givenPrices.insert_or_assign(*token, std::move(*price));
  }
  return GasInputs{*std::move(gasPrice), std::move(givenPrices)};
}

// A base's native price comes from the first source that applies: the given price, 1 for the
// native token itself, then the pool with the deepest native reserve. An error returns at once,
// with the bases before it already priced.
std::optional<Error> Scanner::State::PriceGas(const GasInputs& gas) {
  const Market& m = market;
  const Ratio* gasPrice = &gas.price;
  const std::map<std::size_t, Ratio>& givenPrices = gas.nativePrices;
  const bool gasIsFree = gasPrice->numerator == 0;
  for (BaseInfo& base : bases) {
    BaseNativePrice entry{base.token, std::nullopt, std::nullopt};
    if (const auto given = givenPrices.find(base.token); given != givenPrices.end()) {
      entry.price = given->second;
    } else if (native && base.token == *native) {
      entry.price = Ratio{1, 1};
    } else if (native) {
      std::optional<Spot> best;
      // Edges leaving the native token have it at position e.in, so the price reads as base per
      // native.
      for (const Edge& e : adjacency[*native]) {
        if (e.to != base.token) continue;
        const MarketPool& pool = m.Pools()[e.pool];
        auto spot = SpotPrice(pool, e.in, e.out, m.Tokens()[*native].decimals,
                              m.Tokens()[base.token].decimals);
        // One unreadable pool fails the whole pricing, even with free gas or a better pool already
        // found.
        if (!spot)
          return Error::Wrap(fmt::format("spot price of pool {}", pool.address.Hex()),
                             spot.error());
        // Strictly greater, so of pools with equal reserves the first in edge order stays.
        if (!best || spot->nativeReserve > best->nativeReserve) {
          best = std::move(*spot);
          entry.pool = e.pool;
        }
      }
      if (best) entry.price = std::move(best->price);
    }
    // Free gas needs no price, so the entry may stay empty; otherwise this check is what allows
    // entry.price to be dereferenced below.
    if (!entry.price && !gasIsFree) {
      return Errorf(
          "no native price for base {}: give one, or a pool between it and the native token",
          m.Tokens()[base.token].address.Hex());
    }
    if (!gasIsFree) {
      // gwei · 10^9 wei, · price base per native, / 10^18 wei per native, · 10^decimals.
      const std::uint8_t decimals = m.Tokens()[base.token].decimals;
      // At 20 gwei, 2500 base per native and 6 decimals: 20·2500·10^6 / 10^9 = 50 base units per
      // unit of gas.
      base.gasNumerator = gasPrice->numerator * entry.price->numerator * platform::Pow10(decimals);
      base.gasDenominator = gasPrice->denominator * entry.price->denominator * platform::Pow10(9);
    }
    // One entry per base, in the order of `bases`; `pool` is set only where a pool gave the price.
    nativePrices.push_back(std::move(entry));
  }

  // The gas price as the risk rules read it: whole wei at 9 decimals, rounded up.
  BigInt wei = gasPrice->numerator * platform::Pow10(9);
  // "0.0000000015" gwei is 1.5 wei and becomes 2, so a price above zero stays above zero here. The
  // gas fractions above keep the exact price.
  mpz_cdiv_q(wei.get_mpz_t(), wei.get_mpz_t(), gasPrice->denominator.get_mpz_t());
  calculator =
      math::NewArbitrageCalculator(std::make_shared<FixedGasPrice>(RiskAmount(wei, 9, "GWEI")));
  return std::nullopt;
}

CycleGas Scanner::State::Gas(const BaseInfo& base, std::span<const HopView> hops) const {
  CycleGas gas{0, 0};
  for (const HopView& hop : hops) {
    // The family's enum value is the index, so options.gas.units must hold an entry for it, in the
    // enum's order.
    gas.units +=
        platform::FromUint64(options.gas.units[static_cast<std::size_t>(hop.pool->Family())]);
  }
  // Rounded up: the gas is paid whole.
  gas.cost = gas.units * base.gasNumerator;
  // Divided once, over the summed units, so rounding adds less than one base unit per cycle rather
  // than per hop: 7 units at 3/2 give 21/2, charged as 11.
  mpz_cdiv_q(gas.cost.get_mpz_t(), gas.cost.get_mpz_t(), base.gasDenominator.get_mpz_t());
  return gas;
}

// An integer is base units, a decimal text with a point whole tokens: "2500" or "0.0025".
std::optional<Error> Scanner::State::ReadMinProfits() {
  // Indexed like `bases`, to catch a token given a second time, also under another name.
  std::vector<bool> given(bases.size(), false);
  for (const auto& [name, text] : options.minProfit) {
    const auto where = [&name = name](const Error& e) {
      return Error::Wrap(fmt::format("min profit of {}", name), e);
    };
    auto token = market.FindToken(name);
    if (!token) return where(token.error());
    const auto base = std::find_if(bases.begin(), bases.end(),
                                   [&](const detail::BaseInfo& b) { return b.token == *token; });
    if (base == bases.end()) return where(Error("not a base token"));
    const auto index = static_cast<std::size_t>(base - bases.begin());
    if (given[index]) return where(Error("given twice"));
    given[index] = true;
    auto amount = DecimalRatio(text);
    if (!amount) return where(amount.error());
    // Without a point the denominator is 1 and the numerator is the amount. The point alone
    // decides: at 6 decimals "2500" is 2500 base units, but "2500.0" is 2500000000.
    if (text.find('.') == std::string::npos) {
      base->minProfit = std::move(amount->numerator);
      continue;
    }
    const std::uint8_t decimals = market.Tokens()[*token].decimals;
    const BigInt scaled = amount->numerator * platform::Pow10(decimals);
    // At 6 decimals "0.0025" is 25·10^6 / 10^4 = 2500 exactly, while "0.0000001" leaves a
    // remainder and is refused rather than rounded. Extra trailing zeros divide out and pass.
    if (scaled % amount->denominator != 0) {
      return where(Errorf("{} has more decimals than the token's {}", text, decimals));
    }
    base->minProfit = scaled / amount->denominator;
  }
  return std::nullopt;
}

}  // namespace arbmath::arbitrage
