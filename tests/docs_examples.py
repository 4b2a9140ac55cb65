#!/usr/bin/env python3
"""Runs the console examples of the documentation and compares what they print.

A ```console block holds commands, each on a line that starts with "$ " (a here-document
continues it up to its terminator line), and below each command what it prints, standard
output and standard error together. The commands of a block run one after another in one
shell, from the repository root, with the given directories first on PATH; each must exit
with status 0. In an expected line "..." matches any text, so that times and speeds can be
left out. A ```console figures block (the measurements of docs/performance.md) is run only
with --figures, and then its output is printed but not compared; a ```console chain block
needs a local node, and the chain tests run it (tests/chain/docs_test.cpp). Without --figures, every
relative link of a page must name a file that exists, and a heading of it after a "#".

    docs_examples.py [--figures] --root REPO --path DIR [--path DIR ...] FILE.md [...]
"""

import argparse
import itertools
import os
import re
import subprocess
import sys
import uuid
from pathlib import Path

HEREDOC = re.compile(r"<<-?\s*(['\"]?)(\w+)\1")


class Block:
    def __init__(self, path, line, figures):
        self.path = path
        self.line = line
        self.figures = figures
        self.commands = []  # [(command text, [expected lines])]


def read_blocks(path):
    """The console blocks of a Markdown page, each with its commands and expected output."""
    blocks = []
    lines = path.read_text().splitlines()
    index = 0
    while index < len(lines):
        fence = lines[index].strip()
        index += 1
        if fence not in ("```console", "```console figures"):
            continue
        block = Block(path, index, fence.endswith("figures"))
        while index < len(lines) and lines[index].strip() != "```":
            line = lines[index]
            index += 1
            if line.startswith("$ "):
                command = [line[2:]]
                heredoc = HEREDOC.search(line)
                if heredoc:
                    while index < len(lines) and lines[index] != heredoc.group(2):
                        command.append(lines[index])
                        index += 1
                    command.append(lines[index] if index < len(lines) else "")
                    index += 1
                block.commands.append(("\n".join(command), []))
            elif block.commands:
                block.commands[-1][1].append(line)
            else:
                raise SystemExit(f"{path}:{index}: output before the first command")
        index += 1
        blocks.append(block)
    return blocks


def run_block(block, root, env):
    """Runs the commands of a block in one shell; returns [(exit status, output lines)]."""
    mark = f"@@docs-{uuid.uuid4().hex}@@"
    script = ["exec 2>&1 </dev/null"]
    for command, _ in block.commands:
        script.append(command)
        script.append(f"printf '\\n{mark}%d\\n' $?")
    done = subprocess.run(["bash", "-c", "\n".join(script) + "\n"], cwd=root, env=env,
                          stdout=subprocess.PIPE, check=False)
    text = done.stdout.decode(errors="replace")
    outcomes = []
    rest = text
    for _ in block.commands:
        head, sep, tail = rest.partition(mark)
        if not sep:
            break
        status, _, rest = tail.partition("\n")
        output = head[:-1] if head.endswith("\n") else head  # the newline the mark printed
        outcomes.append((int(status), output.splitlines()))
    return outcomes


def matches(expected, actual):
    if "..." not in expected:
        return expected == actual
    pattern = ".*?".join(re.escape(piece) for piece in expected.split("..."))
    return re.fullmatch(pattern, actual) is not None


def check_block(block, root, env):
    """The faults of one block, as lines of text; empty when it passes."""
    faults = []
    outcomes = run_block(block, root, env)
    where = f"{block.path.relative_to(root)}:{block.line}"
    for number, (command, expected) in enumerate(block.commands):
        shown = command.splitlines()[0]
        if number >= len(outcomes):
            faults.append(f"{where}: the shell stopped before `{shown}`")
            break
        status, actual = outcomes[number]
        if status != 0:
            faults.append(f"{where}: `{shown}` exited with status {status}")
        if block.figures:
            print(f"$ {command}", *actual, sep="\n")
            continue
        if len(expected) != len(actual) or not all(map(matches, expected, actual)):
            faults.append(f"{where}: `{shown}` printed other lines than the page shows")
            faults.extend(differences(expected, actual))
    return faults


def differences(expected, actual):
    """The lines that differ, the page's above what ran."""
    lines = []
    for number, (page, ran) in enumerate(itertools.zip_longest(expected, actual)):
        if page is None or ran is None or not matches(page, ran):
            lines.append(f"  line {number + 1}, page: {'(none)' if page is None else page}")
            lines.append(f"  line {number + 1}, ran:  {'(none)' if ran is None else ran}")
    return lines


LINK = re.compile(r"\]\(([^)#\s]*)(?:#([^)\s]*))?\)")


def anchors(path):
    """The anchors of a page's headings, as the Markdown renderers make them."""
    names = set()
    fenced = False
    for line in path.read_text().splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            names.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return names


def check_links(path, root):
    """The relative links of a page whose file or heading does not exist."""
    faults = []
    for number, line in enumerate(path.read_text().splitlines(), start=1):
        for target, anchor in LINK.findall(line):
            if re.match(r"\w+:", target):
                continue  # another site
            linked = (path.parent / target).resolve() if target else path
            where = f"{path.relative_to(root)}:{number}"
            if not linked.exists():
                faults.append(f"{where}: link to {target}, which does not exist")
            elif anchor and (linked.suffix != ".md" or anchor not in anchors(linked)):
                faults.append(f"{where}: link to {target}#{anchor}, which has no such heading")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, type=Path)
    parser.add_argument("--path", action="append", default=[])
    parser.add_argument("--figures", action="store_true")
    parser.add_argument("pages", nargs="+", type=Path)
    args = parser.parse_args()
    root = args.root.resolve()
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([str(Path(p).resolve()) for p in args.path] + [env["PATH"]])
    faults = []
    ran = 0
    for page in args.pages:
        if not args.figures:
            faults.extend(check_links((root / page).resolve(), root))
        for block in read_blocks((root / page).resolve()):
            if block.figures != args.figures:
                continue
            ran += 1
            faults.extend(check_block(block, root, env))
    print("\n".join(faults) if faults else f"{ran} console blocks of {len(args.pages)} pages as shown")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
