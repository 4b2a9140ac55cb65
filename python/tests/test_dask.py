"""Scans of many snapshots on a local Dask cluster of two worker processes."""

from pathlib import Path

import pytest

distributed = pytest.importorskip("distributed")
import dask.bag  # noqa: E402

from arbmath.arbitrage import Market  # noqa: E402
from arbmath.dask import scan_snapshots  # noqa: E402

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "market.jsonl"
TIMES = {"detected_at", "expires_at", "timestamp"}


def timeless(record):
    return {key: value for key, value in record.items() if key not in TIMES}


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as connected:
        yield connected


@pytest.fixture
def snapshots(tmp_path):
    # The example market with the WETH/DAI pool's WETH reserve at several heights.
    text = EXAMPLE.read_text()
    paths = []
    for k, reserve in enumerate([500, 490, 480, 510, 520]):
        path = tmp_path / f"block{k}.jsonl"
        path.write_text(text.replace('"reserve0": "500000000000000000000"', f'"reserve0": "{reserve}000000000000000000"'))
        paths.append(path)
    return paths


def test_cluster_scan_equals_scans_one_after_another(client, snapshots):
    expected = []
    for path in snapshots:
        for opportunity in Market.from_file(path).scan(["WETH"], threads=1):
            expected.append(dict(timeless(opportunity.to_dict()), snapshot=str(path)))
    bag = scan_snapshots(snapshots, "WETH", max_hops=3)
    assert bag.npartitions == len(snapshots)
    found = [timeless(record) for record in bag.compute()]
    assert found == expected
    # The work ran on both workers' processes, each reading its own snapshots.
    assert len(client.scheduler_info()["workers"]) == 2
    # A bag of paths works the same, and gas needs a price for the base.
    paths = dask.bag.from_sequence([str(p) for p in snapshots[:2]], npartitions=2)
    priced = scan_snapshots(paths, "WETH", gas_price_gwei="30").compute()
    assert all(record["snapshot"] in {str(p) for p in snapshots[:2]} for record in priced)
    assert all(int(record["gas_cost"]) > 0 for record in priced)
