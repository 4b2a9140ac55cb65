"""Shared fixtures: the command-line tool as an oracle for differential tests."""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]


def _tool_path():
    configured = os.environ.get("ARBMATH_CLI")
    if configured:
        return configured
    built = REPO / "build" / "release" / "arbmath"
    if built.exists():
        return str(built)
    return shutil.which("arbmath")


class Tool:
    """One `arbmath eval` process answering a call a line."""

    def __init__(self, path):
        self.path = path
        self.process = subprocess.Popen(
            [path, "eval"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )

    def call(self, op, **args):
        self.process.stdin.write(json.dumps({"op": op, "args": args}) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def close(self):
        self.process.stdin.close()
        self.process.wait()


@pytest.fixture(scope="session")
def tool():
    path = _tool_path()
    if path is None:
        pytest.skip("the arbmath tool is not built (set ARBMATH_CLI)")
    oracle = Tool(path)
    yield oracle
    oracle.close()
