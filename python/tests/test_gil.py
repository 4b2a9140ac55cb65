"""Long native calls release the GIL: another Python thread runs while they compute.

The switch interval is raised far beyond the test's length, so the interpreter never takes the
GIL from the thread that holds it: a counter thread can then advance between two reads of the
main thread only if the call between those reads released the GIL. A Python loop in the same
place is the control that shows the counter stands still otherwise."""

import atexit
import json
import random
import shutil
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest

from arbmath import pools
from arbmath.arbitrage import Market

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "market.jsonl"


def market_text(pools_count, tokens=30, seed=1):
    """A market of constant-product pools whose reserves follow one price per token with a few
    percent of noise, so that some cycles pay."""
    rng = random.Random(seed)
    prices = [1.0] + [rng.uniform(0.1, 10.0) for _ in range(tokens - 1)]
    lines = [
        {"token": {"address": f"0x1{k:039x}", "symbol": "WETH" if k == 0 else f"T{k}", "decimals": 18}}
        for k in range(tokens)
    ]
    for k in range(pools_count):
        a, b = rng.sample(range(tokens), 2)
        depth = rng.uniform(10, 1000)
        reserve1 = depth * prices[a] / prices[b] * rng.uniform(0.97, 1.03)
        pool = {"address": f"0x2{k:039x}", "family": "constant_product", "token0": f"0x1{a:039x}",
                "token1": f"0x1{b:039x}", "reserve0": str(int(depth * 10**18)),
                "reserve1": str(int(reserve1 * 10**18)), "feeBps": 30}
        lines.append({"pool": pool})
    return "\n".join(json.dumps(line) for line in lines) + "\n"


class Counter:
    """A thread that counts as long as it can take the GIL, handing it back after every step."""

    def __init__(self):
        self.count = 0
        self.running = True
        self.started = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        self.started.set()
        while self.running:
            self.count += 1
            time.sleep(0.0001)


@pytest.fixture
def counter():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    counting = Counter()
    counting.thread.start()
    counting.started.wait()
    try:
        yield counting
    finally:
        counting.running = False
        counting.thread.join()
        sys.setswitchinterval(interval)


def advanced_during(counter, call, attempts):
    """Whether the counter advanced while one of up to `attempts` calls ran."""
    for _ in range(attempts):
        before = counter.count
        call()
        if counter.count != before:
            return True
    return False


def long_calls():
    text = market_text(400)
    market = Market.from_json_lines(text)
    directory = tempfile.mkdtemp()
    atexit.register(shutil.rmtree, directory, ignore_errors=True)
    path = Path(directory) / "market.jsonl"
    path.write_text(text)
    # A cycle through a concentrated pool takes the general search, about a millisecond: a
    # call of a few microseconds may end before the other thread is scheduled at all.
    example = Market.from_file(EXAMPLE)
    pool = lambda k: f"0x{'a' * 39}{k}"
    hops = [(pool(2), "WETH", "USDC"), (pool(1), "USDC", "WETH")]
    stable = pools.StableSwapPool([10**24, 10**24], [10**18, 10**18], 20000, 4000000)
    amounts = list(range(10**18, 10**18 + 20000))
    return {
        "market loading": lambda: Market.from_json_lines(text),
        "market from objects": lambda: Market(market.tokens, market.pools),
        "market from file": lambda: Market.from_file(path),
        "scan": lambda: market.scan(["WETH"], threads=1),
        "optimize_cycle": lambda: example.optimize_cycle(hops),
        "quote_many": lambda: stable.quote_many(amounts),
    }


CALLS = long_calls()


@pytest.mark.parametrize("name", sorted(CALLS))
def test_long_calls_let_other_threads_run(counter, name):
    assert advanced_during(counter, CALLS[name], attempts=200), f"{name} held the GIL throughout"


def test_the_counter_stands_still_while_python_holds_the_gil(counter):
    assert not advanced_during(counter, lambda: sum(i * i for i in range(100000)), attempts=20)
