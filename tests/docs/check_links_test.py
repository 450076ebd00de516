#!/usr/bin/env python3
"""scripts/check-links.py on small trees of Markdown files made here: a tree whose links all
resolve passes, and each broken link or anchor fails with its file, line and target."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parents[2] / "scripts" / "check-links.py"

README = """\
# Tool

![The picture](docs/shot.png) and [the guide](docs/guide.md), [a part of
it](docs/guide.md#c-library), [its heading again](docs/guide.md#usage-1), [this
file's](#getting-it), [a folder](docs), [by reference][ref],
[an option](docs/guide.md#the---map-option), [from the root](/docs/guide.md)
and [a page](https://example.com/missing.md).

[ref]: docs/guide.md#drelvik-cli-the-command-line

## Getting it

`[not a link](nowhere.md)` in code, nor in a block:

    [indented](nowhere.md)

```
[fenced](nowhere.md#nothing)
```
"""

GUIDE = """\
# Guide

Back to [the README](../README.md#tool) and [its part](../README.md#getting-it).

## C++ library

## The `--map` option

## drelvik-cli, the command line

## Usage

## Usage
"""


class CheckLinks(unittest.TestCase):
    def tree(self, readme=README, guide=GUIDE):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = Path(folder.name)
        (root / "docs").mkdir()
        (root / "README.md").write_text(readme, encoding="utf-8")
        (root / "docs" / "guide.md").write_text(guide, encoding="utf-8")
        (root / "docs" / "shot.png").write_bytes(b"\x89PNG")
        return root

    def check(self, root):
        done = subprocess.run([sys.executable, str(CHECKER), str(root)], capture_output=True,
                              text=True, timeout=60)
        return done.returncode, done.stdout

    def test_a_tree_whose_links_resolve_passes(self):
        status, out = self.check(self.tree())
        self.assertEqual((status, out), (0, "check-links.py: 11 links in 2 Markdown files, "
                                            "all resolve\n"))

    def test_each_broken_link_fails_with_its_place(self):
        cases = [
            # (what the README's guide link becomes, the report's line)
            ("docs/gide.md", "README.md:3: docs/gide.md: no such file in the tree"),
            ("docs/guide.md#c--library",
             "README.md:3: docs/guide.md#c--library: no heading or id 'c--library' in "
             "docs/guide.md"),
            ("docs/guide.md#usage-2",
             "README.md:3: docs/guide.md#usage-2: no heading or id 'usage-2' in docs/guide.md"),
            ("docs/guide.md#Usage",
             "README.md:3: docs/guide.md#Usage: no heading or id 'Usage' in docs/guide.md"),
            ("#getting-it-1", "README.md:3: #getting-it-1: no heading or id 'getting-it-1' in "
                              "README.md"),
            ("../docs/guide.md", "README.md:3: ../docs/guide.md: no such file in the tree"),
            ("docs/shot.png/", "README.md:3: docs/shot.png/: no such file in the tree"),
        ]
        for target, report in cases:
            with self.subTest(target=target):
                readme = README.replace("[the guide](docs/guide.md)", f"[the guide]({target})")
                self.assertNotEqual(readme, README)
                status, out = self.check(self.tree(readme=readme))
                self.assertEqual((status, out), (1, report + "\n"))

    def test_a_broken_reference_or_a_link_back_fails(self):
        readme = README.replace("[ref]: docs/guide.md#drelvik-cli-the-command-line",
                                "[ref]: docs/guide.md#drelvik-cli")
        status, out = self.check(self.tree(readme=readme))
        self.assertEqual(status, 1)
        self.assertIn("README.md:9: docs/guide.md#drelvik-cli: no heading", out)
        guide = GUIDE.replace("../README.md#tool", "../README.md#tools")
        status, out = self.check(self.tree(guide=guide))
        self.assertEqual(status, 1)
        self.assertIn("docs/guide.md:3: ../README.md#tools: no heading or id 'tools' in "
                      "README.md", out)

    def test_a_page_no_link_leads_to_fails(self):
        root = self.tree()
        (root / "docs" / "lost.md").write_text("# Lost\n\n[Back](guide.md)\n", encoding="utf-8")
        self.assertEqual(self.check(root), (1, "docs/lost.md: no link leads here from README.md\n"))
        (root / "docs" / "guide.md").write_text(GUIDE + "\n[Lost](lost.md)\n", encoding="utf-8")
        self.assertEqual(self.check(root)[0], 0)

    def test_an_html_id_is_an_anchor(self):
        guide = GUIDE + '\n<a id="kept-place"></a>\n'
        readme = README.replace("docs/guide.md#usage-1", "docs/guide.md#kept-place")
        self.assertEqual(self.check(self.tree(readme=readme))[0], 1)
        self.assertEqual(self.check(self.tree(readme=readme, guide=guide))[0], 0)


if __name__ == "__main__":
    unittest.main()
