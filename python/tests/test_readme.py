"""The Python sessions of the README and of docs/ run as written."""

import doctest
import re
import shutil
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
PAGES = [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]


@pytest.mark.parametrize("page", PAGES, ids=lambda page: page.name)
def test_page_examples(page, monkeypatch):
    blocks = re.findall(r"```pycon\n(.*?)```", page.read_text(), flags=re.S)
    monkeypatch.chdir(REPO)  # the examples name files relative to the repository
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for number, block in enumerate(blocks):
        test = parser.get_doctest(block, {}, f"{page.name} block {number}", str(page), 0)
        runner.run(test)
    assert runner.failures == 0


def test_the_pages_have_python_examples():
    # A page set that lost its sessions would pass above without running anything.
    pages = {page.name for page in PAGES if "```pycon\n" in page.read_text()}
    assert {"README.md", "python.md"} <= pages


def test_virtual_environments_the_docs_make_are_ignored():
    made = {found for page in PAGES for found in re.findall(r"-m venv (?:--\S+ )*(\S+)", page.read_text())}
    assert made, "the docs make a virtual environment"
    if shutil.which("git") is None or not (REPO / ".git").exists():
        pytest.skip("not a git checkout")
    for directory in made:
        ignored = subprocess.run(["git", "-C", str(REPO), "check-ignore", "-q", directory.rstrip("/") + "/"])
        assert ignored.returncode == 0, f"{directory} is not in .gitignore"
