"""Lists the function bodies under a source folder that run over a length
limit, longest first, and prints how many there are.

    python3 scripts/long_functions.py                 # core/, over 80 lines
    python3 scripts/long_functions.py core/storage --limit 60

A body's length is the lines between its opening and its closing brace. The count matches braces after comments, string and
character literals and preprocessor lines are blanked; a brace opened
inside a function body (a block, a lambda, a local class) belongs to that
function. A brace whose header is a namespace, class, struct, union, enum
or linkage block opens a scope whose members are counted one by one; a
brace after `=` (a table, an initialiser) is data and is not counted.
"""

import argparse
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SUFFIXES = {".cpp", ".cc", ".h", ".hpp"}
SCOPE = re.compile(r"^\s*(?:template\s*<.*>\s*)?(?:namespace|class|struct|union|enum|extern)\b", re.S)
CTOR_INIT = re.compile(r"\)\s*(?:noexcept\s*)?:(?!:)")
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_:<>,\s]*$")


def blank(text):
    """The text with comments, literals and preprocessor lines turned into
    spaces, newlines kept so that line numbers stay."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        raw = re.match(r'R"([^()\\\s]{0,16})\(', text[i:i + 20])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, i + raw.end())
            end = n if end < 0 else end + len(close)
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        if c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")  # a digit separator: 1'000'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (min(j + 1, n) - i))
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def top_level_equals(header):
    depth = 0
    for k, c in enumerate(header):
        if c in "([<":
            depth += 1
        elif c in ")]>":
            depth -= 1
        elif c == "=" and depth <= 0:
            before = header[k - 1] if k else ""
            after = header[k + 1] if k + 1 < len(header) else ""
            if before not in "=!<>+-*/%&|^" and after != "=" and "operator" not in header[max(0, k - 10):k]:
                return True
    return False


def functions(path):
    """(first line, length in lines, header) of every function body."""
    text = blank(path.read_text(errors="replace"))
    stack = []  # kinds: scope, data, init, body, inner
    header_start = 0
    found = []
    line = 1
    for i, c in enumerate(text):
        if c == "\n":
            line += 1
        elif c == "{":
            if stack and stack[-1][0] in ("body", "inner", "data"):
                stack.append(("inner" if stack[-1][0] != "data" else "data", line, None))
                continue
            header = text[header_start:i]
            if SCOPE.match(header) and "(" not in header:
                kind = "scope"
            elif top_level_equals(header):
                kind = "data"
            elif "(" in header:
                init = CTOR_INIT.search(header)
                if init and NAME.search(header[init.end():].rstrip()) and not header.rstrip().endswith(")"):
                    kind = "init"  # a member's brace initialiser in a constructor's list
                else:
                    kind = "body"
            else:
                kind = "scope"
            stack.append((kind, line, header))
            if kind == "scope":
                header_start = i + 1
        elif c == "}":
            if not stack:
                continue
            kind, first, header = stack.pop()
            if kind == "body":
                found.append((first, line - first - 1, " ".join(header.split())))
            if kind in ("scope", "body"):
                header_start = i + 1
        elif c == ";" and not (stack and stack[-1][0] in ("body", "inner", "data", "init")):
            header_start = i + 1
    return found


def name_of(header):
    head = header.split("(")[0].split()
    return head[-1] if head else header[:40]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folders", nargs="*", default=["core"])
    parser.add_argument("--limit", type=int, default=80, help="count bodies longer than this many lines")
    args = parser.parse_args(argv)
    rows = []
    for folder in args.folders:
        base = (ROOT / folder).resolve()
        files = [base] if base.is_file() else sorted(p for p in base.rglob("*") if p.suffix in SUFFIXES)
        for path in files:
            for first, length, header in functions(path):
                if length > args.limit:
                    rows.append((length, str(path.relative_to(ROOT)), first, name_of(header)))
    rows.sort(key=lambda r: (-r[0], r[1], r[2]))
    for length, rel, first, name in rows:
        print(f"{length:5d}  {rel}:{first}  {name}")
    print(f"{len(rows)} function bodies over {args.limit} lines")


if __name__ == "__main__":
    main(sys.argv[1:])
