"""docs/USER_GUIDE.md runs as written.

Fenced blocks, in document order, in one scratch folder (the working
directory while they run):
  ```csv file=NAME      written to NAME
  ```cypher             run on the guide's database in one `execute` call
  ```cypher fails       every statement (one per ";"-ended line group) fails
  ```python             run as a script; `needs=MODULE` skips it without MODULE
Other blocks (sh, plain text) are not run. The function list between the
guide's markers must be what scripts/function_list.py makes of this build.
"""

import contextlib
import importlib.util
import io
import re
from pathlib import Path

import pytest

import tolv

ROOT = Path(__file__).resolve().parents[2]
GUIDE = ROOT / "docs" / "USER_GUIDE.md"
FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```\s*$", re.MULTILINE | re.DOTALL)


def guide_blocks():
    """(line, language, attributes, body) of every fenced block."""
    text = GUIDE.read_text(encoding="utf-8")
    blocks = []
    for match in FENCE.finditer(text):
        info = match.group(1).split()
        language = info[0] if info else ""
        attributes = dict(item.split("=", 1) if "=" in item else (item, "") for item in info[1:])
        blocks.append((text.count("\n", 0, match.start()) + 1, language, attributes, match.group(2)))
    return blocks


def statements(body):
    """The statements of a block, each ending with ";" or the block."""
    return [part.strip() for part in re.split(r";\s*\n", body) if part.strip()]


def load_function_list_tool():
    spec = importlib.util.spec_from_file_location("function_list", ROOT / "scripts" / "function_list.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_every_runnable_block_of_the_guide_runs(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    db = tolv.Database(str(tmp_path / "guide.db"))
    conn = tolv.Connection(db)
    ran = {"cypher": 0, "python": 0, "csv": 0}
    try:
        for line, language, attributes, body in guide_blocks():
            where = f"USER_GUIDE.md block at line {line}"
            if language == "csv":
                (tmp_path / attributes["file"]).write_text(body, encoding="utf-8")
            elif language == "cypher" and "fails" in attributes:
                for statement in statements(body):
                    with pytest.raises(RuntimeError):
                        conn.execute(statement)
                        pytest.fail(f"{where}: {statement!r} did not fail")
            elif language == "cypher":
                try:
                    conn.execute(body)
                except RuntimeError as error:
                    pytest.fail(f"{where}: {error}")
            elif language == "python":
                needs = attributes.get("needs")
                if needs and importlib.util.find_spec(needs) is None:
                    continue
                with contextlib.redirect_stdout(io.StringIO()):
                    exec(compile(body, where, "exec"), {"__name__": "__guide__"})
            else:
                continue
            ran[language] += 1
    finally:
        db.close()
    assert ran["cypher"] >= 15 and ran["python"] >= 8 and ran["csv"] >= 3, ran


def test_the_guide_lists_the_functions_of_the_registry():
    tool = load_function_list_tool()
    text = GUIDE.read_text(encoding="utf-8")
    current = tool.block(tool.registry_functions())
    assert current in text, "run: PYTHONPATH=build/python python3 scripts/function_list.py --write docs/USER_GUIDE.md"


def test_the_readme_links_the_guide():
    assert "docs/USER_GUIDE.md" in (ROOT / "README.md").read_text(encoding="utf-8")
