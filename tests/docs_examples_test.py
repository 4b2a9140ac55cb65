#!/usr/bin/env python3
"""The documentation runner on small pages of its own: what it reads, runs and reports."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import docs_examples  # noqa: E402

PAGE = """# A page

```console
$ printf 'one\\ntwo\\n'
one
two
$ wc -l <<'EOF'
a here-document
$ not a command
EOF
2
$ echo "took 3.2 s"; echo done
took ... s
done
```

```sh
false
```

```console figures
$ echo 42 ns
17 ns
```
"""

FAULTY = """```console
$ cd sub
$ pwd | sed 's|.*/||'; echo more
other
$ exit_with() { return "$1"; }; exit_with 3
$ echo after
after
```
"""


class DocsExamplesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = Path(self.dir.name)
        (self.root / "sub").mkdir()

    def tearDown(self):
        self.dir.cleanup()

    def page(self, text):
        path = self.root / "page.md"
        path.write_text(text)
        return docs_examples.read_blocks(path)

    def test_reads_commands_heredocs_and_figures(self):
        blocks = self.page(PAGE)
        self.assertEqual([b.figures for b in blocks], [False, True])
        commands = blocks[0].commands
        self.assertEqual(len(commands), 3)
        self.assertEqual(commands[0], ("printf 'one\\ntwo\\n'", ["one", "two"]))
        heredoc, output = commands[1]
        self.assertEqual(heredoc.splitlines(), ["wc -l <<'EOF'", "a here-document", "$ not a command", "EOF"])
        self.assertEqual(output, ["2"])
        self.assertEqual(blocks[1].line, 21)  # the fence line

    def test_matches_with_ellipsis(self):
        cases = [
            ("abc", "abc", True),
            ("abc", "abcd", False),
            ("ab...", "abcd", True),
            ("ab...", "a", False),
            ("t=... s, n=...", "t=1.5 s, n=7", True),
            ("t=... s", "t=1.5 ms", False),
            ("a.c", "abc", False),  # no other pattern characters
        ]
        for expected, actual, want in cases:
            with self.subTest(expected=expected, actual=actual):
                self.assertEqual(docs_examples.matches(expected, actual), want)

    def test_passing_page_and_figures_not_compared(self):
        for block in self.page(PAGE):
            self.assertEqual(docs_examples.check_block(block, self.root, None), [])

    def test_reports_other_output_and_exit_status_and_keeps_one_shell(self):
        (block,) = self.page(FAULTY)
        faults = docs_examples.check_block(block, self.root, None)
        self.assertEqual(
            faults,
            [
                "page.md:1: `pwd | sed 's|.*/||'; echo more` printed other lines than the page shows",
                "  line 1, page: other",
                "  line 1, ran:  sub",
                "  line 2, page: (none)",
                "  line 2, ran:  more",
                "page.md:1: `exit_with() { return \"$1\"; }; exit_with 3` exited with status 3",
            ],
        )

    def test_reports_links_to_missing_files_and_headings(self):
        (self.root / "other.md").write_text("# Other\n\n## The `arbmath eval` protocol\n\n```sh\n# not a heading\n```\n")
        page = self.root / "page.md"
        page.write_text(
            "## Here\n"
            "[a](other.md) [b](other.md#the-arbmath-eval-protocol) [c](#here) [d](https://example.org/x)\n"
            "[e](missing.md) [f](other.md#not-a-heading) [g](sub#x)\n"
        )
        self.assertEqual(
            docs_examples.check_links(page, self.root),
            [
                "page.md:3: link to missing.md, which does not exist",
                "page.md:3: link to other.md#not-a-heading, which has no such heading",
                "page.md:3: link to sub#x, which has no such heading",
            ],
        )


if __name__ == "__main__":
    unittest.main()
