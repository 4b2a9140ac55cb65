"""The README's Python examples run as written."""

import doctest
import re
import shutil
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]


def test_readme_examples(monkeypatch):
    text = (REPO / "README.md").read_text()
    blocks = re.findall(r"```pycon\n(.*?)```", text, flags=re.S)
    assert blocks, "the README has Python examples"
    monkeypatch.chdir(REPO)  # the examples name files relative to the repository
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for number, block in enumerate(blocks):
        test = parser.get_doctest(block, {}, f"README block {number}", "README.md", 0)
        runner.run(test)
    assert runner.failures == 0


def test_virtual_environments_the_docs_make_are_ignored():
    pages = [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]
    made = {found for page in pages for found in re.findall(r"-m venv (?:--\S+ )*(\S+)", page.read_text())}
    assert made, "the docs make a virtual environment"
    if shutil.which("git") is None or not (REPO / ".git").exists():
        pytest.skip("not a git checkout")
    for directory in made:
        ignored = subprocess.run(["git", "-C", str(REPO), "check-ignore", "-q", directory.rstrip("/") + "/"])
        assert ignored.returncode == 0, f"{directory} is not in .gitignore"
