"""Checkpointed column files, metadata, deleted-row marks and the log are
the same bytes whatever the in-memory form of the columns: a database with a
column of every storable type is written, checkpointed, reopened, extended
and checkpointed again, and each file's digest is compared with the digests
recorded from the format as released (golden/column_files.json); the rows
read back after a reopen are compared the same way."""
import importlib.util
import json
import pathlib

import pytest

pytestmark = pytest.mark.needs_execution

HERE = pathlib.Path(__file__).parent / "golden"


def maker():
    spec = importlib.util.spec_from_file_location("make_column_files", HERE / "make_column_files.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_checkpointed_files_match_recorded_bytes(tmp_path):
    make = maker()
    expected = json.loads((HERE / "column_files.json").read_text())
    directory = str(tmp_path / "db")
    make.write(directory)
    assert make.digests(directory) == expected["written"]
    make.extend(directory)
    assert make.digests(directory) == expected["extended"]
    assert make.rows_digest(directory) == expected["rows"]
