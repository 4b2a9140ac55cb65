"""The README's Python examples run as written."""

import doctest
import re
from pathlib import Path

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
