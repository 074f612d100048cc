#!/usr/bin/env python3
"""Finds co_await operands that build a temporary by braced initialisation or a lambda.

GCC 12 destroys such a temporary twice when it sits inside a co_await operand (see
docs/CONTRIBUTING.md, "Coroutines"): `co_await f(Options{})`, `co_await f({})` and
`co_await f([x] { ... })` all do. Build the value, or the whole awaitable, in its own statement
first. Usage: check_co_await.py [folder ...] (default: src next to this script). Exit status 1
when something is found, with one "path:line: text" per finding.
"""
import pathlib
import re
import sys

SUFFIXES = {".cpp", ".hpp", ".h", ".cc"}
BRACED = re.compile(r"[A-Za-z_]\w*(\s*<[^;{}()]*>)?\s*\{|[(,]\s*\{")
LAMBDA = re.compile(r"(^|[(,=])\s*\[[^\[\]]*\]\s*(\(|\{|mutable)")


def blank_out(text):
    """Comments, string and character literals replaced by spaces (line breaks kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            open_end = text.find("(", i)
            delimiter = text[i + 2:open_end]
            j = text.find(")" + delimiter + '"', open_end)
            j = n if j < 0 else j + len(delimiter) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def operand(text, start):
    """The operand that follows `co_await` at `start`, up to the end of its expression."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth < 0:
                break
        elif c == ";" and depth == 0:
            break
        i += 1
    return text[start:i]


def findings(path):
    text = blank_out(path.read_text(encoding="utf-8"))
    for match in re.finditer(r"\bco_await\b", text):
        expression = operand(text, match.end())
        if BRACED.search(expression) or LAMBDA.search(expression):
            line = text.count("\n", 0, match.start()) + 1
            yield line, " ".join(("co_await" + expression).split())


def main(argv):
    root = pathlib.Path(__file__).resolve().parent.parent
    folders = [pathlib.Path(a) for a in argv[1:]] or [root / "src"]
    found = 0
    for folder in folders:
        for path in sorted(folder.rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            for line, expression in findings(path):
                print(f"{path}:{line}: {expression}")
                found += 1
    if found:
        print(f"{found} co_await operand(s) build a temporary in place: create it in its own "
              "statement first (docs/CONTRIBUTING.md, Coroutines)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
