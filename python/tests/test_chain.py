"""arbmath.chain.sync against a small node of the test's own: a pair and its two tokens."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

import arbmath
from arbmath import chain

PAIR = "0x" + "ab" * 20
TOKEN0 = "0x" + "01" * 20
TOKEN1 = "0x" + "02" * 20
MISSING = "0x" + "ee" * 20
BLOCK_HASH = "0x" + "5a" * 32


def word(value):
    return format(value, "064x")


def string_answer(text):
    data = text.encode().hex()
    return "0x" + word(32) + word(len(text)) + data.ljust(64, "0")


# The answers of eth_call, by contract and selector.
CALLS = {
    (PAIR, "0x0dfe1681"): "0x" + word(int(TOKEN0, 16)),  # token0()
    (PAIR, "0xd21220a7"): "0x" + word(int(TOKEN1, 16)),  # token1()
    (PAIR, "0x0902f1ac"): "0x" + word(10**21) + word(2 * 10**9) + word(7),  # getReserves()
    (TOKEN0, "0x313ce567"): "0x" + word(18),  # decimals()
    (TOKEN0, "0x95d89b41"): string_answer("WETH"),  # symbol()
    (TOKEN1, "0x313ce567"): "0x" + word(6),
    (TOKEN1, "0x95d89b41"): string_answer("USDC"),
}


def answer(call):
    method, params = call["method"], call["params"]
    reply = {"jsonrpc": "2.0", "id": call["id"]}
    if method == "eth_chainId":
        reply["result"] = "0x7a69"
    elif method == "eth_blockNumber":
        reply["result"] = "0x10"
    elif method == "eth_getBlockByNumber":
        reply["result"] = {"number": "0x10", "hash": BLOCK_HASH} if params[0] in ("latest", "0x10") else None
    elif method == "eth_call" and (params[0]["to"], params[0]["data"][:10]) in CALLS:
        reply["result"] = CALLS[(params[0]["to"], params[0]["data"][:10])]
    else:
        reply["error"] = {"code": 3, "message": "execution reverted"}
    return reply


class Node(BaseHTTPRequestHandler):
    def do_POST(self):
        batch = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        body = json.dumps([answer(call) for call in batch]).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture(name="node")
def fixture_node():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Node)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


def test_sync_reads_pools_and_tokens_and_writes_the_file(node, tmp_path):
    out = tmp_path / "market.jsonl"
    with pytest.warns(UserWarning, match=f"pool {MISSING} left out: token0\\(\\): eth_call: node error 3: execution reverted"):
        market = chain.sync(node, [], pools=[f"constant_product={PAIR}", f"concentrated={MISSING}"], out=str(out))
    assert [(t.address, t.symbol, t.decimals) for t in market.tokens] == [(TOKEN0, "WETH", 18), (TOKEN1, "USDC", 6)]
    (pool,) = market.pools
    assert (pool.address, pool.family, pool.state.reserve0, pool.state.reserve1) == (
        PAIR, "constant_product", 10**21, 2 * 10**9)
    lines = out.read_text().splitlines()
    assert json.loads(lines[0]) == {"chain": {"chainId": 31337, "block": 16, "hash": BLOCK_HASH}}
    assert len(arbmath.arbitrage.Market.from_file(out).pools) == 1


@pytest.mark.parametrize(
    "rpc, sources, block, message",
    [
        ("ftp://node", [], None, "rpc url must start with http:// or https://: ftp://node"),
        ("NODE", ["weighted=0x" + "11" * 20], None,
         "unknown source kind: weighted (expected constant_product or concentrated)"),
        ("NODE", ["constant_product=0x12"], None, "invalid address: 0x12"),
        ("NODE", [], 99, "block 99 is not there yet (the node is at 16)"),
    ],
)
def test_sync_errors(node, rpc, sources, block, message):
    with pytest.raises(arbmath.Error) as raised:
        chain.sync(node if rpc == "NODE" else rpc, sources, block=block, pools=[f"constant_product={PAIR}"])
    assert str(raised.value) == message
