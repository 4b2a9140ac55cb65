"""Scans of many snapshots on Dask clusters: a local one of two worker processes, the example
scripts, and a scheduler and a worker started with this environment's interpreter."""

import json
import subprocess
import sys
import time
from pathlib import Path

import pytest

distributed = pytest.importorskip("distributed")
import dask.bag  # noqa: E402

from arbmath.arbitrage import Market  # noqa: E402
from arbmath.dask import COMPACT_FIELDS, scan_snapshots  # noqa: E402

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
TIMES = {"detected_at", "expires_at", "timestamp"}
# Long enough for a loaded machine to start a cluster; a script that never ends fails instead
# of hanging the run.
PATIENCE_S = 120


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
    text = (EXAMPLES / "market.jsonl").read_text()
    paths = []
    for k, reserve in enumerate([500, 490, 480, 510, 520]):
        path = tmp_path / f"block{k}.jsonl"
        path.write_text(text.replace('"reserve0": "500000000000000000000"', f'"reserve0": "{reserve}000000000000000000"'))
        paths.append(path)
    return paths


def scanned_one_after_another(paths, gas_price_gwei="0"):
    found = []
    for path in paths:
        for opportunity in Market.from_file(path).scan(["WETH"], gas_price_gwei=gas_price_gwei, threads=1):
            found.append((str(path), opportunity))
    return found


def test_cluster_scan_equals_scans_one_after_another(client, snapshots):
    expected = [dict(timeless(o.to_dict()), snapshot=path) for path, o in scanned_one_after_another(snapshots)]
    # Several snapshots a task, in order.
    bag = scan_snapshots(snapshots, "WETH", max_hops=3, tasks=2)
    assert bag.npartitions == 2
    assert [timeless(record) for record in bag.compute()] == expected
    assert len(client.scheduler_info()["workers"]) == 2
    # By default, four tasks a worker thread at most, never more than the snapshots.
    assert scan_snapshots(snapshots * 8, "WETH").npartitions == 8
    assert scan_snapshots(snapshots[:3], "WETH").npartitions == 3
    # A bag of paths keeps its partitions, and gas needs a price for the base.
    paths = dask.bag.from_sequence([str(p) for p in snapshots[:2]], npartitions=2)
    priced = scan_snapshots(paths, "WETH", gas_price_gwei=30).compute()
    assert all(record["snapshot"] in {str(p) for p in snapshots[:2]} for record in priced)
    assert all(int(record["gas_cost"]) > 0 for record in priced)


def test_compact_records_are_the_records_fields(client, snapshots):
    expected = [
        (path, o.record.id, o.record.amount_in, o.record.profit, o.record.gas_cost, o.record.net_profit)
        for path, o in scanned_one_after_another(snapshots, "30")
    ]
    found = scan_snapshots(snapshots, "WETH", gas_price_gwei="30", form="compact").compute()
    assert found == expected
    assert len(COMPACT_FIELDS) == len(found[0])
    with pytest.raises(ValueError, match="^form must be one of dict, compact, got 'rows'$"):
        scan_snapshots(snapshots, "WETH", form="rows")


def example_lines(paths):
    return [
        f"{Path(path).name}  {o.record.id}  in {o.record.amount_in}  net profit {o.record.net_profit}"
        for path, o in scanned_one_after_another(paths, "30")
    ]


def run_example(script, *args):
    done = subprocess.run(
        [sys.executable, str(EXAMPLES / script), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=PATIENCE_S,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def test_local_example_runs_as_a_script(snapshots):
    assert run_example("dask_local.py", *snapshots[:2]) == example_lines(snapshots[:2])


def test_cluster_of_this_interpreter(tmp_path, snapshots):
    # The scheduler and the worker as the docs start them, with this environment's interpreter:
    # a worker that cannot import arbmath would leave the client waiting.
    scheduler_file = tmp_path / "scheduler.json"
    started = []
    try:
        started.append(
            subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                 "--no-dashboard", "--scheduler-file", str(scheduler_file)],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
        )
        deadline = time.monotonic() + PATIENCE_S
        while not scheduler_file.exists() or not scheduler_file.read_text():
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        address = json.loads(scheduler_file.read_text())["address"]
        started.append(
            subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1", "--no-dashboard"],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
        )
        assert run_example("dask_cluster.py", address, *snapshots) == example_lines(snapshots)
    finally:
        for process in reversed(started):
            process.terminate()
            process.wait(timeout=PATIENCE_S)
