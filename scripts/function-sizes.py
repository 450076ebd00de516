#!/usr/bin/env python3
"""Lists the longest functions of C++ files: from the line a definition starts on
to its closing brace, lambdas and local classes counted in the function that holds
them. Comments, string and character literals (raw strings too) and preprocessor
lines are blanked first, so their braces count for nothing.

  scripts/function-sizes.py [--top N] [--limit LINES] [PATH ...]   (default: core fuzz)

Prints the longest N (default 10) as "LINES path:line name"; with --limit, exits 1
when one reaches LINES."""
import argparse
import re
import subprocess
import sys
from pathlib import Path

RAW = re.compile(r'R"([^()\\ ]{0,16})\(')


def blank(text):
    """The text with comments, literals and preprocessor lines turned to spaces,
    every line end kept."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == '#':
            # A directive, with its continuation lines.
            while i < n and text[i] != '\n':
                if text[i] == '\\' and i + 1 < n and text[i + 1] == '\n':
                    out.append(' \n')
                    i += 2
                    continue
                out.append(' ')
                i += 1
            continue
        if c in ' \t':
            out.append(c)
            i += 1
            continue
        at_line_start = c == '\n'
        if text.startswith('//', i):
            while i < n and text[i] != '\n':
                out.append(' ')
                i += 1
        elif text.startswith('/*', i):
            end = text.find('*/', i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:end]))
            i = end
        elif (m := RAW.match(text, i)) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            close = ')' + m.group(1) + '"'
            end = text.find(close, m.end())
            end = n if end < 0 else end + len(close)
            out.append(re.sub(r'[^\n]', ' ', text[i:end]))
            i = end
        elif c in '"\'':
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(' ')
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(' ' * (min(j + 1, n) - i))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


# What opens a scope of definitions rather than a function's body: a class (`struct
# alignas(8) S {` too), a namespace, or a linkage block (`extern "C" {`, but not
# `extern "C" int f() {`).
CLASS_WORDS = re.compile(r'^\s*(template\s*<.*>\s*)?(struct|class|union)\b', re.S)
BLOCK_WORDS = re.compile(r'^\s*(namespace|extern)\b')
ENUM_WORDS = re.compile(r'^\s*(template\s*<.*>\s*)?enum\b', re.S)


def functions(path):
    """(lines, first line, name) of every function defined at namespace or class scope."""
    text = blank(Path(path).read_text(encoding='utf-8', errors='replace'))
    found = []
    # Each open brace: whether it is a scope that holds definitions (a namespace or
    # a class), or a function body with where it began.
    stack = []
    statement_start = 0
    line = 1
    for i, c in enumerate(text):
        if c == '\n':
            line += 1
        if c not in '{};':
            continue
        in_scope = all(kind == 'scope' for kind, _, _ in stack)
        if c == '{':
            head = text[statement_start:i]
            kind = 'other'
            if in_scope:
                words = head.strip()
                if ENUM_WORDS.match(words):
                    kind = 'other'
                elif not words or CLASS_WORDS.match(words) or (BLOCK_WORDS.match(words) and '(' not in words):
                    kind = 'scope'
                elif '(' in words and '=' not in re.sub(r'operator\s*\S+?\s*\(', '(', words.split('(')[0]):
                    kind = 'function'
            first = text.count('\n', 0, statement_start + len(head) - len(head.lstrip())) + 1
            name = re.sub(r'\s+', ' ', head.strip().split('(')[0])[-60:] if kind == 'function' else ''
            stack.append((kind, first, name))
            statement_start = i + 1
        elif c == '}':
            if stack:
                kind, first, name = stack.pop()
                if kind == 'function' and all(k == 'scope' for k, _, _ in stack):
                    found.append((line - first + 1, first, name))
            statement_start = i + 1
        elif c == ';' and in_scope:
            statement_start = i + 1
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--top', type=int, default=10)
    parser.add_argument('--limit', type=int)
    parser.add_argument('paths', nargs='*', default=['core', 'fuzz'])
    args = parser.parse_args()
    # The tracked files under the paths, or every file where there is no checkout.
    root = Path.cwd()
    tracked = subprocess.run(['git', 'ls-files', '--', *args.paths], cwd=root,
                             capture_output=True, text=True)
    if tracked.returncode == 0:
        listed = tracked.stdout.split()
    else:
        listed = [str(f) for p in args.paths for f in sorted(Path(p).rglob('*')) if f.is_file()]
    sizes = []
    for name in listed:
        if name.endswith(('.cpp', '.hpp', '.h', '.cc')):
            sizes += [(lines, f'{name}:{first}', what) for lines, first, what in functions(root / name)]
    sizes.sort(reverse=True)
    for lines, where, what in sizes[:args.top]:
        print(f'{lines:5d} {where} {what}')
    if args.limit is not None:
        over = [s for s in sizes if s[0] >= args.limit]
        if over:
            print(f'{len(over)} function(s) of {args.limit} lines or more')
            return 1
        print(f'every function is under {args.limit} lines')
    return 0


if __name__ == '__main__':
    sys.exit(main())
