"""scripts/long_functions.py counts function bodies by matching braces: a
brace in a comment, a literal or a preprocessor line does not count, a
table or a member's brace initialiser is no body, and a lambda or block
belongs to the function it sits in."""

import importlib.util
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

SAMPLE = r'''#include <x>
#define OPEN {
namespace a {
namespace {
const int kTable[] = {
  1, 2,
};
}  // namespace
struct S : Base {
  S(int v) : v_{v}, w_(v) {
    v_ += 1;
  }
  int get() const {
    // a comment with } and {
    return v_;
  }
  int v_;
};
int f(int x) {
  const char* s = "}{";
  auto g = [&](int y) {
    return y + '}';
  };
  if (x) {
    return g(x);
  }
  /* } */ return R"(})"[0];
}
}  // namespace a
'''


def load():
    spec = importlib.util.spec_from_file_location("long_functions", ROOT / "scripts" / "long_functions.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_bodies_and_their_lengths(tmp_path):
    source = tmp_path / "sample.cpp"
    source.write_text(SAMPLE)
    found = [(first, length) for first, length, _ in load().functions(source)]
    # (line of the opening brace, lines between the braces)
    assert found == [(10, 1), (13, 2), (19, 8)]
