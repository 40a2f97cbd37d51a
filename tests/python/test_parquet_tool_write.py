"""Writing through the parquet_tool driver, which builds its chunks as a
result bound for a file writer is built (`write FILE` reads a header line
and one JSON row per line)."""

import os
import pathlib
import subprocess

import pytest

BUILD = os.environ.get("TOLV_BUILD_DIR")
TOOL = pathlib.Path(BUILD) / "parquet_tool" if BUILD else None
pytestmark = pytest.mark.skipif(TOOL is None or not TOOL.is_file(), reason="parquet_tool driver not built")


def write(path, rows):
    text = '[["d","Interval"]]\n' + "".join(f'[{{"Interval":{{"months":0,"days":0,"micros":{m}}}}}]\n' for m in rows)
    return subprocess.run([str(TOOL), "write", str(path)], input=text.encode(), capture_output=True)


@pytest.mark.parametrize("rows", [[5, 9223372036854775000], [9223372036854775000]])
def test_interval_beyond_nanoseconds_fails_the_write(tmp_path, rows):
    # Such an interval used to be written as NULL (a whole column of them as
    # int64 nulls) and the write reported success.
    path = tmp_path / "far.parquet"
    result = write(path, rows)
    assert result.returncode == 1
    assert result.stderr.decode() == (
        "reader: Failed to convert column 'd': an Interval of 9223372036854775000 microseconds does not fit "
        "month_day_nano_interval (its nanoseconds overflow 64 bits)\n"
    )
    assert not path.exists()


def test_interval_within_nanoseconds_is_written(tmp_path):
    path = tmp_path / "near.parquet"
    assert write(path, [-9223372036854775, 9223372036854775]).returncode == 0
    dumped = subprocess.run([str(TOOL), "dump", str(path)], capture_output=True, check=True).stdout.decode()
    assert "9223372036854775}" in dumped and "-9223372036854775}" in dumped
