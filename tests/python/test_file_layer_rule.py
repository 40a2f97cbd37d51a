"""Raw operating-system file calls live only in the file layer
(core/common/file/file_io.cpp): everything else in core/ and src/ opens, writes,
syncs, renames and removes files through it, so that every short-write loop,
retry on interruption and descriptor guard exists once."""

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
LAYER = Path("core/common/file/file_io.cpp")

# Calls qualified with the global scope (`::open(`), whatever their name
# could mean as a member; a member call (`file.read(`, `Foo::open(`) does not
# match.
GLOBAL_CALL = re.compile(
    r"(?<![\w:.>])::(open|openat|creat|read|readv|pread|preadv|write|writev|pwrite|pwritev|"
    r"fsync|fdatasync|sync_file_range|rename|renameat|unlink|unlinkat|close|ftruncate|truncate|"
    r"lseek|mkdir|rmdir|opendir|readdir|closedir|flock|fcntl|fstat|stat|lstat|realpath|mmap|"
    r"munmap|msync|dup|dup2|mkstemp|access|posix_fallocate|posix_fadvise)\s*\("
)
# Names no engine function shares, however they are called.
PLAIN_CALL = re.compile(
    r"(?<![\w:.>])(fsync|fdatasync|ftruncate|pwrite|pread|preadv|pwritev|lseek|unlink|flock|"
    r"fcntl|openat|mmap|munmap|realpath|lstat|fstat|fopen|mkstemp)\s*\("
)
# The C library's file removal and renaming (one argument / two path
# arguments), not the algorithm `std::remove(first, last, value)`.
C_LIBRARY_CALL = re.compile(r"\bstd::(remove\([^,()]*(\([^()]*\))?[^,()]*\)|rename\(|fopen\()")
# <sys/mman.h> is not among them: it also advises on plain memory (huge
# pages for the vector index); a file mapping is caught by its call.
HEADER = re.compile(r"#\s*include\s*<(fcntl\.h|sys/stat\.h|sys/file\.h|sys/uio\.h|dirent\.h)>")


def code_of(text):
    """The text without comments and string literals (kept line for line)."""
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"//[^\n]*", "", text)


def violations(text):
    found = []
    for number, line in enumerate(code_of(text).splitlines(), 1):
        for pattern in (GLOBAL_CALL, PLAIN_CALL, C_LIBRARY_CALL, HEADER):
            match = pattern.search(line)
            if match:
                found.append((number, match.group(0)))
    return found


def test_the_patterns_catch_raw_calls_and_spare_members():
    caught = [
        "int fd = ::open(p, O_RDONLY);",
        "if (::fsync(fd) != 0) return;",
        "while (fdatasync(fd) != 0) {}",
        "const ssize_t n = ::pwrite(fd, b, n, off);",
        "std::remove(temp.c_str());",
        "#include <fcntl.h>",
        "::close(it->second.fd);",
    ]
    spared = [
        "auto file = file_io::open(path, {});",
        "ExpansionGraph::open(tables, ids);",
        "transaction_logs_.open(id);",
        "set.erase(std::remove(set.begin(), set.end(), id), set.end());",
        "// ::write(fd, ...) in a comment",
        'const char* doc = "close($self)";',
        "JsonWriter::close(true, '}');",
    ]
    for line in caught:
        assert violations(line), line
    for line in spared:
        assert not violations(line), line


def test_raw_file_calls_only_in_the_file_layer():
    assert (ROOT / LAYER).is_file()
    offenders = []
    for folder in ("core", "src"):
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h", ".cc", ".hpp") or path.relative_to(ROOT) == LAYER:
                continue
            for number, call in violations(path.read_text(encoding="utf-8")):
                offenders.append(f"{path.relative_to(ROOT)}:{number}: {call}")
    assert not offenders, "raw file calls outside core/common/file/file_io.cpp:\n" + "\n".join(offenders)
