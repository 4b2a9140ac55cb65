"""The arbitrage engine from Python: markets from a file or from objects, scans, the sizing of
one cycle and updates."""

import json
import subprocess
import tomllib
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

import pytest

import arbmath
import arbmath.pools
from arbmath.arbitrage import FAMILIES, Market, MarketPool, Scanner, Token
from arbmath.pools import ConcentratedPool, ConstantProductPool, StableSwapPool

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
# Times of detection differ from run to run; everything else is exact.
TIMES = {"detected_at", "expires_at", "timestamp"}


def timeless(record):
    return {key: value for key, value in record.items() if key not in TIMES}


def market_from_objects():
    """The example market, built from Python objects instead of its file."""
    weth, usdc, dai = ("0x" + digit * 40 for digit in "123")
    pool = "0x" + "a" * 39
    ticks = [(-201000, 4 * 10**16), (-200200, 2 * 10**16), (-200100, -2 * 10**16), (-199000, -4 * 10**16)]
    return Market(
        [Token(weth, "WETH", 18), Token(usdc, "USDC", 6), Token(dai, "DAI", 18)],
        [
            MarketPool(pool + "1", [weth, usdc], ConstantProductPool(1000 * 10**18, 2 * 10**12, 30)),
            MarketPool(
                pool + "2", [weth, usdc], ConcentratedPool(3569666164060017804872670, -200163, 6 * 10**16, 500, 10, ticks)
            ),
            MarketPool(
                pool + "3", [usdc, dai], StableSwapPool([10**12, 101 * 10**22], [10**30, 10**18], 20000, 4000000)
            ),
            MarketPool(pool + "4", [weth, dai], ConstantProductPool(500 * 10**18, 10**24, 30)),
        ],
    )


def test_scan_of_the_example_market():
    market = Market.from_file(EXAMPLES / "market.jsonl")
    assert [t.symbol for t in market.tokens] == ["WETH", "USDC", "DAI"]
    found = market.scan(["WETH"], max_hops=3, threads=1)
    assert found, "the example market holds at least one opportunity"
    net = [o.record.net_profit for o in found]
    assert net == sorted(net, reverse=True) and net[-1] > 0
    for opportunity in found:
        result = opportunity.result
        assert result.gross_profit == result.amount_out - result.amount_in > 0
        assert [hop.amount_out for hop in result.hops][-1] == result.amount_out
        assert opportunity.to_dict() == opportunity.record.to_dict()
        assert opportunity.record.pools == [pool for pool, _, _ in opportunity.hops]
    # The same market built from Python objects scans to the same records.
    rebuilt = market_from_objects().scan(["WETH"], max_hops=3, threads=1)
    assert [timeless(o.to_dict()) for o in rebuilt] == [timeless(o.to_dict()) for o in found]
    # The compact form holds the same records' fields, in the same order.
    fields = [(r.id, r.amount_in, r.profit, r.gas_cost, r.net_profit) for r in (o.record for o in found)]
    assert market.scan_compact(["WETH"], max_hops=3, threads=1) == fields
    assert Scanner(market, ["WETH"], max_hops=3, threads=1).scan_compact() == fields


def test_optimize_cycle_sizes_the_scanned_cycle_alike():
    market = Market.from_file(EXAMPLES / "market.jsonl")
    best = market.scan(["WETH"])[0]
    symbols = [market.tokens[index].address for index in [best.base] + best.tokens]
    hops = [(pool, symbols[k], symbols[k + 1]) for k, (pool, _, _) in enumerate(best.hops)]
    sized = market.optimize_cycle(hops)
    assert (sized.amount_in, sized.amount_out) == (best.result.amount_in, best.result.amount_out)
    # Around the cycle the other way, no input pays.
    reverse = [(pool, token_out, token_in) for pool, token_in, token_out in reversed(hops)]
    assert market.optimize_cycle(reverse) is None


def test_updates_re_evaluate_the_cycles_through_a_pool():
    market = Market.from_file(EXAMPLES / "market.jsonl")
    scanner = Scanner(market, ["WETH"], threads=1)
    before = {o.record.id for o in scanner.scan()}
    weth, dai = "0x" + "1" * 40, "0x" + "3" * 40
    moved = MarketPool("0x" + "a" * 39 + "4", [weth, dai], ConstantProductPool(490 * 10**18, 10**24, 30))
    update = scanner.update(moved)
    after = {o.record.id for o in scanner.scan()}
    assert set(update.vanished) == before - after
    assert {o.record.id for o in update.appeared} == after - before
    assert scanner.market.pools[3].state.reserve0 == 490 * 10**18
    # The market itself is immutable: update() returns a new one.
    updated = market.update(moved)
    assert market.pools[3].state.reserve0 == 500 * 10**18
    assert [timeless(o.to_dict()) for o in updated.scan(["WETH"], threads=1)] == [
        timeless(o.to_dict()) for o in scanner.scan()
    ]


def test_updates_from_the_lines_of_an_updates_file():
    lines = (EXAMPLES / "updates.jsonl").read_text().splitlines()
    by_line = Scanner(Market.from_file(EXAMPLES / "market.jsonl"), ["WETH"], threads=1)
    by_object = Scanner(Market.from_file(EXAMPLES / "market.jsonl"), ["WETH"], threads=1)
    for line in lines:
        pool = MarketPool.from_json(line)
        assert pool.address == json.loads(line)["pool"]["address"]
        from_line = by_line.update(pool)
        from_object = by_object.update(MarketPool(pool.address, pool.tokens, pool.state))
        assert from_line.vanished == from_object.vanished
        assert [timeless(o.to_dict()) for o in from_line.changed] == [timeless(o.to_dict()) for o in from_object.changed]
    token = '{"token": {"address": "0x4444444444444444444444444444444444444444", "symbol": "T", "decimals": 18}}'
    with pytest.raises(arbmath.Error, match="^expected a pool; tokens are declared in the market file$"):
        MarketPool.from_json(token)
    with pytest.raises(arbmath.Error, match='^field "address": missing$'):
        MarketPool.from_json('{"pool": {}}')


def test_cycle_limit_and_a_pool_that_cannot_be_quoted():
    market = Market.from_file(EXAMPLES / "market.jsonl")
    count = Scanner(market, ["WETH"]).cycle_count
    with pytest.raises(
        arbmath.Error, match=f"^{count} cycles of up to 3 hops from 1 base, beyond the limit of {count - 1}: "
    ):
        market.scan(["WETH"], max_cycles=count - 1)
    assert Scanner(market, ["WETH"], max_cycles=count).cycle_count == count
    # A stable-swap pool at amp 1 cannot be quoted at these balances: its cycles are left out.
    weth, dai = (market.tokens[market.find_token(symbol)].address for symbol in ("WETH", "DAI"))
    state = lambda amp: StableSwapPool([10**24, 10**24], [10**18, 10**18], amp, 4000000)
    pool = MarketPool("0x" + "b" * 40, [weth, dai], state(1))
    scanner = Scanner(market.update(pool), ["WETH"], threads=1)
    broken = scanner.update(pool)
    assert broken.unsized_cycles > 0 and "computing D" in broken.first_failure
    mended = scanner.update(MarketPool(pool.address, pool.tokens, state(100)))
    assert mended.unsized_cycles == 0 and mended.first_failure is None


def test_top_and_min_profit_narrow_the_scan():
    market = Market.from_file(EXAMPLES / "market.jsonl")
    every = [o.record.id for o in market.scan(["WETH"], threads=1)]
    assert len(every) >= 2
    assert [o.record.id for o in market.scan(["WETH"], top=1)] == every[:1]
    best = market.scan(["WETH"])[0].record.net_profit
    assert [o.record.id for o in Scanner(market, ["WETH"], min_profit={"WETH": str(best)}).scan()] == every[:1]
    with pytest.raises(arbmath.Error, match="^min profit of WETH: 0.1234567890123456789 has more decimals"):
        market.scan(["WETH"], min_profit={"WETH": "0.1234567890123456789"})


@pytest.mark.parametrize(
    "price", ["20", "20.0", 20, Decimal("20"), Decimal("2E+1"), Decimal("20.000"), Fraction(40, 2)]
)
def test_gas_price_is_exact_gwei_in_any_exact_form(price):
    market = Market.from_file(EXAMPLES / "market.jsonl")
    best = market.scan(["WETH"], gas_price_gwei=price, threads=1)[0]
    # 250000 gas of the two hops at 20 gwei.
    assert best.record.gas_cost == 5 * 10**15
    assert Scanner(market, ["WETH"], gas_price_gwei=price, threads=1).scan()[0].record.gas_cost == 5 * 10**15


@pytest.mark.parametrize(
    "price, error, message",
    [
        (Fraction(41, 2), None, None),
        (Fraction(1, 3), arbmath.Error, "^gas price: 1/3 has no exact decimal text$"),
        (-1, arbmath.Error, '^gas price: expected decimal digits with an optional point, got "-1"$'),
        (Decimal("NaN"), arbmath.Error, '^gas price: expected decimal digits with an optional point, got "NaN"$'),
        (20.0, TypeError, "^gas_price_gwei must be exact: str, int, decimal.Decimal or fractions.Fraction, not float$"),
        (True, TypeError, "^gas_price_gwei must be a number$"),
    ],
)
def test_gas_price_forms_that_have_no_exact_decimal(price, error, message):
    market = Market.from_file(EXAMPLES / "market.jsonl")
    if error is None:
        # 20.5 gwei: a fraction whose denominator is a power of two is exact in decimals.
        assert market.scan(["WETH"], gas_price_gwei=price, threads=1)[0].record.gas_cost == 5125 * 10**12
        return
    with pytest.raises(error, match=message):
        market.scan(["WETH"], gas_price_gwei=price)


def test_version_is_the_projects(tool):
    project = tomllib.loads((Path(__file__).resolve().parents[1] / "pyproject.toml").read_text())
    assert arbmath.__version__ == project["project"]["version"]
    printed = subprocess.run([tool.path, "--version"], check=True, capture_output=True, text=True).stdout
    assert printed == f"arbmath {arbmath.__version__}\n"


def test_modules_show_only_their_own_names():
    import types

    import arbmath.dask

    for module in [arbmath, arbmath.arbitrage, arbmath.pools, arbmath.dask]:
        public = {name for name in vars(module) if not name.startswith("_")}
        # Beside what __all__ lists, only the package's own submodules, which importing adds.
        extra = public - set(module.__all__)
        assert all(
            isinstance(vars(module)[name], types.ModuleType) and vars(module)[name].__name__.startswith("arbmath.")
            for name in extra
        ), (module.__name__, extra)
        assert set(module.__all__) <= public, module.__name__


def test_market_errors():
    with pytest.raises(arbmath.Error, match=r'^expected 0x and 40 hexadecimal digits, got "0x12"$'):
        Token("0x12", "X", 18)
    with pytest.raises(arbmath.Error, match="^line 1: "):
        Market.from_json_lines('{"token": {"address": "0x1", "symbol": "X", "decimals": 18}}')
    market = Market.from_file(EXAMPLES / "market.jsonl")
    with pytest.raises(arbmath.Error):
        market.scan(["NOPE"])
    with pytest.raises(arbmath.Error):
        market.scan(["WETH"], max_hops=5)
    with pytest.raises(OSError):
        Market.from_file(EXAMPLES / "missing.jsonl")


def test_scan_agrees_with_the_tool(tool):
    command = [tool.path, "scan", "--market", str(EXAMPLES / "market.jsonl"), "--base", "WETH", "--json"]
    lines = subprocess.run(command, check=True, capture_output=True, text=True).stdout.splitlines()
    expected = [timeless(json.loads(line)) for line in lines if line.strip()]
    found = Market.from_file(EXAMPLES / "market.jsonl").scan(["WETH"])
    assert [timeless(o.to_dict()) for o in found] == expected


def family_quote(pool, i, j, amount):
    """The output of one pool's own quote, in its family's shape."""
    state = pool.state
    if isinstance(state, StableSwapPool):
        return state.get_dy(i, j, amount)
    if isinstance(state, ConcentratedPool):
        return state.quote_exact_input(i == 0, amount).amount_out
    return state.get_amount_out(i == 0, amount)


def test_any_pool_quotes_as_its_family():
    market = Market.from_file(EXAMPLES / "market.jsonl")
    lines = [json.loads(line) for line in (EXAMPLES / "market.jsonl").read_text().splitlines()]
    objects = {line["pool"]["address"]: line["pool"] for line in lines if "pool" in line}
    for pool in market.pools:
        # The pool as its line holds it, every key in the line's order.
        assert json.loads(pool.to_json()) == {"pool": objects[pool.address]}
        assert list(json.loads(pool.to_json())["pool"]) == list(objects[pool.address])
        for i, token_in in enumerate(pool.tokens):
            for j, token_out in enumerate(pool.tokens):
                if i == j:
                    continue
                # One whole token in, and the largest input pays what it takes.
                amount = 10 ** market.tokens[market.find_token(token_in)].decimals
                most = pool.max_amount_in(token_in, token_out)
                assert pool.quote_exact_input(token_in, token_out, most.amount_in)[0] == most.amount_out
                out, after = pool.quote_exact_input(token_in, token_out, amount)
                assert out == family_quote(pool, i, j, amount)
                assert (after.address, after.tokens, after.family) == (pool.address, pool.tokens, pool.family)
                assert pool.marginal_rate(token_in, token_out) > after.marginal_rate(token_in, token_out)
                assert MarketPool.from_json(after.to_json()).to_json() == after.to_json()
                # The least input that pays the output, and the same swap's state.
                least, paid = pool.quote_exact_output(token_in, token_out, out)
                assert least <= amount
                assert pool.quote_exact_input(token_in, token_out, least)[0] >= out
                assert pool.quote_exact_input(token_in, token_out, least - 1)[0] < out
                assert paid.to_json() == pool.quote_exact_input(token_in, token_out, least)[1].to_json()


def test_any_pool_refuses_what_it_cannot_do():
    market = Market.from_file(EXAMPLES / "market.jsonl")
    pair = market.pools[0]
    dai = "0x" + "3" * 40
    with pytest.raises(arbmath.Error, match=f"^token {dai} is not in pool {pair.address}$"):
        pair.quote_exact_input(dai, pair.tokens[1], 1)
    with pytest.raises(arbmath.Error, match=r'^expected 0x and 40 hexadecimal digits, got "0x1"$'):
        pair.marginal_rate("0x1", pair.tokens[1])
    with pytest.raises(arbmath.Error, match="^amount in must be above 0$"):
        pair.quote_exact_input(pair.tokens[0], pair.tokens[1], 0)
    with pytest.raises(arbmath.Error, match=f"^pool {pair.address}: 1 tokens for a constant_product pool of 2$"):
        MarketPool(pair.address, pair.tokens[:1], pair.state)
    line = json.loads(pair.to_json())
    del line["pool"]["feeBps"]
    with pytest.raises(arbmath.Error, match='^field "feeBps": missing$'):
        MarketPool.from_json(json.dumps(line))
    with pytest.raises(arbmath.Error, match="^expected a pool; tokens are declared in the market file$"):
        MarketPool.from_json(json.dumps({"token": {"address": dai, "symbol": "DAI", "decimals": 18}}))


def test_every_family_has_a_class_a_stub_a_benchmark_and_a_docs_section():
    root = Path(__file__).resolve().parents[2]
    stubs = Path(arbmath.pools.__file__).with_suffix(".pyi").read_text()
    registry = (root / "selfcheck" / "registry.cpp").read_text()
    # A section of the pools page names the family in its heading ("stable_swap": "stable swap").
    headings = [line.lower() for line in (root / "docs" / "pools.md").read_text().splitlines() if line.startswith("#")]
    for name, state_class in FAMILIES.items():
        assert getattr(arbmath.pools, state_class.__name__) is state_class, name
        assert f"class {state_class.__name__}:" in stubs, name
        assert f'"Benchmark{state_class.__name__.removesuffix("Pool")}' in registry, name
        assert any(name.replace("_", " ") in heading for heading in headings), name
