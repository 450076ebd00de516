#!/usr/bin/env python3
"""Checks that Markdown text moved between files was moved, not lost.

    python3 scripts/check-moved-text.py REV [FILE...]

Every sentence of FILE as it stood at the git revision REV (every tracked Markdown file
when none is named) must still stand, word for word, in one of today's tracked Markdown
files. Headings are left out (a moved page gets new ones), and so are the targets of
links and images (a page in docs/ reaches the same file by another relative path); line
breaks and indentation do not count. Prints each sentence that is gone, and the count.
Exit status 0 when none is gone, 1 otherwise, 2 for a usage error.
"""

import re
import subprocess
import sys
from pathlib import Path

LINK_TARGET = re.compile(r"\]\([^)]*\)")
# A sentence ends at a full stop, colon, semicolon, question or exclamation mark before
# blank space, or with its paragraph.
SENTENCE_END = re.compile(r"(?<=[.:;!?])\s+")


def git(root, *args):
    return subprocess.run(["git", "-C", str(root), *args], check=True,
                          capture_output=True, text=True).stdout


def normalise(text):
    """Text without headings and link targets, its blank space made single spaces."""
    kept = [line for line in text.splitlines() if not re.match(r"\s{0,3}#{1,6}(\s|$)", line)]
    return " ".join(LINK_TARGET.sub("]", "\n".join(kept)).split())


def sentences(text):
    """The sentences of each paragraph (text between blank lines) of text."""
    return [s for paragraph in re.split(r"\n\s*\n", text)
            for s in SENTENCE_END.split(normalise(paragraph)) if s]


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = Path(git(Path(__file__).parent, "rev-parse", "--show-toplevel").strip())
    rev = argv[1]
    old_files = argv[2:] or git(root, "ls-tree", "-r", "--name-only", rev).split()
    old_files = [f for f in old_files if f.endswith(".md")]
    now = " ".join(normalise((root / f).read_text(encoding="utf-8"))
                   for f in git(root, "ls-files", "--cached", "--others", "--exclude-standard",
                                   "*.md").split())
    gone = 0
    for name in old_files:
        for sentence in sentences(git(root, "show", f"{rev}:{name}")):
            if sentence not in now:
                gone += 1
                print(f"{name}: gone: {sentence}")
    print(f"check-moved-text.py: {gone} sentence(s) of {len(old_files)} file(s) at {rev} gone")
    return 1 if gone else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
