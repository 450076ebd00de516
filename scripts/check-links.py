#!/usr/bin/env python3
"""Checks that every relative link and every #anchor in the Markdown files resolves.

    python3 scripts/check-links.py [ROOT]

ROOT is this source tree by default. In a git work tree the files are the ones git
tracks or would track (not the ignored ones, such as build/); elsewhere every file under
ROOT. A link's target must be one of those files or a folder holding one, so that it
resolves in a fresh clone too; a link with an anchor (`page.md#a-heading`, `#a-heading`)
into a Markdown file must name one of its headings as GitHub makes anchors of them (lower
case, blanks to '-', punctuation dropped, a repeated heading's anchor with -1, -2, ...)
or an `id`/`name` of an HTML element in it. Links with a scheme (https:, mailto:) and
links inside code are not checked. Every Markdown file must be reached from README.md
through such links. Prints each link that does not resolve with its file
and line; exit status 0 when all resolve, 1 otherwise.
"""

import os
import posixpath
import re
import subprocess
import sys
import unicodedata
from pathlib import Path, PurePosixPath
from urllib.parse import unquote

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
ATX_HEADING = re.compile(r"^ {0,3}#{1,6}(?:\s+(.*?))?(?:\s+#+)?\s*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)\s*$")
LIST_OR_QUOTE = re.compile(r"^\s*([-*+>]|\d+[.)])\s")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_LINK = re.compile(r"<(?:a|img)\b[^>]*?\s(?:href|src)\s*=\s*[\"']([^\"']*)[\"']", re.I)
HTML_ANCHOR = re.compile(r"<[a-z][^>]*?\s(?:id|name)\s*=\s*[\"']([^\"']*)[\"']", re.I)
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def listed_files(root):
    """The tree's files as POSIX paths relative to root."""
    try:
        top = subprocess.run(["git", "-C", str(root), "rev-parse", "--show-toplevel"],
                             check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        top = None
    if top and Path(top).resolve() == root.resolve():
        out = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], check=True, capture_output=True).stdout
        return {name for name in out.decode("utf-8", "surrogateescape").split("\0")
                if name and (root / name).exists()}
    return {Path(folder, name).relative_to(root).as_posix()
            for folder, _, names in os.walk(root) for name in names}


def prose_lines(text):
    """(line number, line) of each line outside code blocks.

    A fenced block is code; so is a block indented by four spaces after a blank line,
    except inside a list, where such lines continue the list item."""
    fence = None
    previous_blank, in_code, in_list = True, False, False
    for number, line in enumerate(text.splitlines(), 1):
        blank = not line.strip()
        if fence:
            closing = FENCE.match(line)
            if closing and closing.group(1)[0] == fence[0] and len(closing.group(1)) >= len(fence):
                fence = None
            continue
        opening = FENCE.match(line)
        if opening:
            fence = opening.group(1)
            previous_blank = False
            continue
        indented = line.startswith(("    ", "\t"))
        if not blank:
            in_code = indented and (in_code or (previous_blank and not in_list))
            if LIST_OR_QUOTE.match(line) and not in_code:
                in_list = True
            elif not indented and previous_blank:
                in_list = False
        previous_blank = blank
        if not in_code:
            yield number, line


def inline_targets(line):
    """The targets of the inline links and images on one line: what follows each "](" """
    for start in (m.end() for m in re.finditer(r"\]\(", line)):
        rest = line[start:].lstrip()
        if rest.startswith("<"):
            end = rest.find(">")
            if end > 0:
                yield rest[1:end]
            continue
        depth, target = 0, []
        for ch in rest:
            if ch == "(":
                depth += 1
            elif ch == ")":
                if depth == 0:
                    break
                depth -= 1
            elif ch.isspace():
                break
            target.append(ch)
        yield "".join(target)


def links(text):
    """(line number, target) of every link in a Markdown text, outside code."""
    for number, line in prose_lines(text):
        line = CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)
        for target in inline_targets(line):
            yield number, target
        reference = REFERENCE.match(line)
        if reference:
            yield number, reference.group(1).strip("<>")
        for match in HTML_LINK.finditer(line):
            yield number, match.group(1)


def heading_texts(text):
    """The text of each heading (ATX and setext) outside code, in order."""
    previous = None
    for _, line in prose_lines(text):
        atx = ATX_HEADING.match(line)
        if atx:
            yield atx.group(1) or ""
            previous = None
            continue
        if (previous and SETEXT_UNDERLINE.match(line) and not LIST_OR_QUOTE.match(previous)
                and "|" not in previous):
            yield previous.strip()
            previous = None
            continue
        previous = line if line.strip() else None


def slug(heading):
    """The anchor GitHub makes of a heading's text, before duplicates are numbered."""
    text = re.sub(r"!\[[^\]]*\]\([^)]*\)", "", heading)  # images show no text
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link shows its text
    text = re.sub(r"<[^>]+>", "", text)  # nor do HTML tags
    text = re.sub(r"(?<![\w])_+|_+(?![\w])", "", text)  # emphasis marks, not snake_case
    text = text.replace("`", "").replace("*", "").lower()
    kept = (ch for ch in text
            if ch in " -_" or ch.isalnum() or unicodedata.category(ch).startswith("M"))
    return "".join(kept).replace(" ", "-")


def anchors(text):
    """Every anchor a Markdown file offers: its headings' and its HTML ids."""
    found, seen = set(), {}
    for heading in heading_texts(text):
        base = slug(heading)
        count = seen.get(base, 0)
        seen[base] = count + 1
        name = base if count == 0 else f"{base}-{count}"
        while name in found:  # a heading whose own text ends in -1 took it already
            count += 1
            name = f"{base}-{count}"
        found.add(name)
    found.update(m.group(1) for m in HTML_ANCHOR.finditer(text))
    return found


def check(root):
    """The problems found under root, each as 'FILE:LINE: text'."""
    files = listed_files(root)
    folders = {str(PurePosixPath(f).parents[i]) for f in files
               for i in range(len(PurePosixPath(f).parents) - 1)}
    texts, problems, count = {}, [], 0

    def text_of(name):
        if name not in texts:
            texts[name] = (root / name).read_text(encoding="utf-8", errors="replace")
        return texts[name]

    pages = sorted(f for f in files if f.lower().endswith(".md"))
    linked = {page: set() for page in pages}
    for page in pages:
        for number, target in links(text_of(page)):
            if not target or SCHEME.match(target) or target.startswith("//"):
                continue
            count += 1
            path, _, fragment = target.partition("#")
            path, fragment = unquote(path), unquote(fragment)
            if path:
                # GitHub reads a link that begins with '/' from the tree's top.
                joined = path.lstrip("/") if path.startswith("/") else posixpath.join(
                    posixpath.dirname(page), path)
                resolved = posixpath.normpath(joined) if joined else "."
                as_folder = path.endswith("/") or resolved == "."
                if not (resolved in folders or resolved == "." or
                        (resolved in files and not as_folder)):
                    problems.append(f"{page}:{number}: {target}: no such file in the tree")
                    continue
            else:
                resolved = page
            if resolved in linked:
                linked[page].add(resolved)
            if fragment and resolved.lower().endswith(".md") and resolved in files:
                if fragment not in anchors(text_of(resolved)):
                    problems.append(f"{page}:{number}: {target}: no heading or id "
                                    f"'{fragment}' in {resolved}")
    if "README.md" in linked:
        reached, waiting = {"README.md"}, ["README.md"]
        while waiting:
            for page in linked[waiting.pop()] - reached:
                reached.add(page)
                waiting.append(page)
        problems += [f"{page}: no link leads here from README.md" for page in pages
                     if page not in reached]
    return problems, count, len(pages)


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    problems, count, pages = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-links.py: {len(problems)} problem(s) with {count} links in {pages} "
              "Markdown files", file=sys.stderr)
        return 1
    print(f"check-links.py: {count} links in {pages} Markdown files, all resolve")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
