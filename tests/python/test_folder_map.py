"""The folder map in docs/ARCHITECTURE.md is the layering rule: every
project include must go to a folder its row allows."""

import os
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:core|src)/[^"]+)"', re.M)


def folder_rows():
    """(folders of the row, allowed patterns) in the map's order."""
    text = (ROOT / "docs" / "ARCHITECTURE.md").read_text()
    section = text.split("## Folder map", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        if not line.startswith("| `"):
            continue
        cells = [c.strip() for c in line.strip("|").split("|")]
        folders = re.findall(r"`([^`]+)`", cells[0])
        rows.append((folders, cells[-1]))
    return rows


def full(token):
    return token if token.startswith(("core", "src")) else "core/" + token


def allowed_folders(rows):
    """folder row -> predicate over an included folder."""
    rules = []
    above = []
    for folders, may in rows:
        patterns = [full(t) for t in re.findall(r"`([^`]+)`", may)]
        if "every folder above the processor" in may:
            patterns += [p for p in above if not p.startswith("core/processor")]
        elif "every folder above" in may:
            patterns += above
        patterns += [f + "/*" for f in folders]
        rules.append((folders, patterns))
        above += [f + "/*" for f in folders]
    return rules


def matches(folder, pattern):
    if pattern.endswith("/*"):
        base = pattern[:-2]
        return folder == base or folder.startswith(base + "/")
    return folder == pattern


def row_of(folder, rules):
    best = None
    for folders, patterns in rules:
        for f in folders:
            if (folder == f or folder.startswith(f + "/")) and (best is None or len(f) > len(best[0])):
                best = (f, patterns)
    return best


def test_every_include_follows_the_folder_map():
    rules = allowed_folders(folder_rows())
    assert rules, "the folder map has no rows"
    unmapped, broken = set(), []
    for top in ("core", "src"):
        for dirpath, _, files in os.walk(ROOT / top):
            folder = os.path.relpath(dirpath, ROOT)
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                row = row_of(folder, rules)
                if row is None:
                    unmapped.add(folder)
                    continue
                text = (Path(dirpath) / name).read_text(errors="replace")
                for target in INCLUDE.findall(text):
                    target_folder = os.path.dirname(target)
                    if not any(matches(target_folder, p) for p in row[1]):
                        broken.append(f"{folder}/{name} includes {target}")
    assert not unmapped, f"folders missing from the folder map: {sorted(unmapped)}"
    assert not broken, "includes the folder map does not allow:\n" + "\n".join(sorted(broken))


MAX_FILES_PER_FOLDER = 25


def test_no_engine_folder_holds_more_than_25_files():
    """A folder that grows past the limit is split by concern."""
    crowded = []
    for dirpath, _, files in os.walk(ROOT / "core"):
        if len(files) > MAX_FILES_PER_FOLDER:
            crowded.append(f"{os.path.relpath(dirpath, ROOT)}: {len(files)} files")
    assert not crowded, "folders past the limit:\n" + "\n".join(sorted(crowded))


def test_processor_top_headers_include_no_subfolder():
    """The processor's subfolders build on the top folder's headers and its
    sources run them all: a top header that included a subfolder would tie
    the subfolders into one knot through it."""
    top = ROOT / "core" / "processor"
    knots = []
    for header in sorted(top.glob("*.h")):
        for target in INCLUDE.findall(header.read_text(errors="replace")):
            if os.path.dirname(target) != "core/processor" and target.startswith("core/processor/"):
                knots.append(f"{header.name} includes {target}")
    assert not knots, "top processor headers that include a subfolder:\n" + "\n".join(knots)
