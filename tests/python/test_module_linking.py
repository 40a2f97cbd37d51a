"""The module runs on the libraries it was built against: its hash
functions use its own OpenSSL, never the private copy that pyarrow's
libparquet exports (those symbols are pyarrow's, and a second OpenSSL in the
process, Python's _hashlib, must not mix with either)."""

import hashlib
import shutil
import subprocess

import pytest

import tolv

OPENSSL_PREFIXES = ("EVP_", "OPENSSL_", "CRYPTO_", "ERR_", "OSSL_", "MD5", "SHA")


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm (binutils)")
def test_the_module_takes_no_openssl_symbol_from_another_library():
    listing = subprocess.run(["nm", "-D", "--undefined-only", tolv.__file__], capture_output=True, text=True,
                             check=True).stdout
    undefined = [line.split()[-1].split("@")[0] for line in listing.splitlines() if line.strip()]
    assert [name for name in undefined if name.startswith(OPENSSL_PREFIXES)] == []


def test_hash_functions_agree_with_pythons_openssl_in_one_process():
    import _hashlib  # noqa: F401  (Python's OpenSSL, loaded beside the module's)

    conn = tolv.Connection(tolv.Database(":memory:"))
    texts = ["", "abc", "ünïcödé", "x" * 10_000]
    rows = conn.execute("UNWIND $texts AS t RETURN md5(t), sha256(t)", {"texts": texts}).get_all()
    assert rows == [[hashlib.md5(t.encode()).hexdigest(), hashlib.sha256(t.encode()).hexdigest()] for t in texts]
