#!/usr/bin/env python3
"""Generates the Rule enumeration and the rule functions from query.grammar.

Usage: gen_rules.py GRAMMAR OUT_DIR

Writes OUT_DIR/rule.h (the `Rule` enumeration and its name table),
OUT_DIR/grammar_rules.h and OUT_DIR/grammar_rules.cpp (one C++ function per
rule, running on ParserState).  Files are only rewritten when their content
changes, so an unchanged grammar does not trigger a rebuild.

Every generated expression keeps one invariant: when it fails, the parser
state (position, token queue) is exactly as it was before it started.  The
code relies on it: an ordered choice tries its next alternative without a
reset, and an optional element turns a failure into success as is.

Rules named in MEMOISED remember their outcome through the runtime.  Each
rule function tells the runtime whether its body can end without entering
another rule (only such entries can be the deepest, which the memo's depth
bookkeeping needs).

Errors (exit status 1, message on stderr): a malformed line, indices that are
not 0..N-1 in order, a duplicate rule name, an unknown kind, a syntax error
in a definition, a rule named but not defined, a non-ASCII range bound.
"""

import os
import re
import sys

CPP_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor",
    "bool", "break", "case", "catch", "char", "class", "compl", "const",
    "constexpr", "continue", "default", "delete", "do", "double", "else",
    "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace",
    "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or",
    "or_eq", "private", "protected", "public", "register", "return",
    "short", "signed", "sizeof", "static", "struct", "switch", "template",
    "this", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "while",
    "xor", "xor_eq",
}

KINDS = {"normal": "RuleKind::normal", "atomic": "RuleKind::atomic",
         "silent": "RuleKind::silent"}

# Rules whose outcome the runtime remembers per position and context
# (ParserState::recall / remember).  An ordered choice may run them again at
# the same position after a longer alternative failed: `primary` tries the
# CASE and list-predicate forms before a function call over the same argument
# text, and `edge_pattern` parses the bracket body (whose property values are
# expressions) once per edge direction.  Without the memo each level of such
# nesting doubles the work.  Every nesting that a choice runs twice passes
# through `primary`.  `query_statement` is remembered too: `statement` tries
# `union_statement` first, which parses the whole query before it finds no
# UNION, and the query alternative after it would parse it all again.
MEMOISED = {"primary", "query_statement"}
# Memoised rules remembered however shallow their call was (the runtime
# otherwise skips shallow calls, which cost little to run again): a whole
# query is shallow when its expressions are short, yet costs a full parse.
REMEMBERED_AT_ANY_DEPTH = {"query_statement"}
# Rules whose common form the runtime matches directly (parser_state.h):
# the shortcut runs first and, when it declines, the rule as written.
SHORTCUTS = {"list_literal": "number_list"}
# Rules whose body the runtime can run itself in the first parse, with the
# outcome declined / matched / failed (ParserState::Shortcut): or_expr's
# body, with the operator levels below it emulated (operator_chain.cpp, which
# copies those levels' definitions).
# Rules whose failure the runtime can tell before they enter, in the first
# parse: the check runs after the first-set test (lambda_arrow.cpp).
FAILS_BEFORE_ENTRY = {"lambda_expr": "lambda_lacks_arrow"}
# `statement`'s shortcut (lone_query.cpp) parses a query that no "UNION"
# follows once, where the rule as written parses it in `union_statement` and
# replays it from the memo.
OUTCOME_SHORTCUTS = {"or_expr": "operator_chain", "statement": "lone_query"}


class GrammarError(Exception):
    pass


def enumerator(name):
    """The C++ enumerator of a rule: its name, with "_" after a keyword."""
    return name + "_" if name in CPP_KEYWORDS else name


# ---------------------------------------------------------------- reading

def split_row(line, lineno):
    """Splits "| idx | `name` | kind | definition |" into its four cells."""
    body = line.strip()
    if not body.startswith("|") or not body.endswith("|"):
        raise GrammarError(f"line {lineno}: not a table row")
    cells = body[1:-1].split("|", 3)
    if len(cells) != 4:
        raise GrammarError(f"line {lineno}: expected four cells")
    idx, name, kind, definition = (c.strip() for c in cells)
    m = re.fullmatch(r"`([A-Za-z_][A-Za-z0-9_]*)`", name)
    if not idx.isdigit() or not m:
        raise GrammarError(f"line {lineno}: bad index or name")
    if kind not in KINDS:
        raise GrammarError(f"line {lineno}: unknown kind {kind!r}")
    return int(idx), m.group(1), kind, definition


def read_grammar(path):
    rules = []
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            if line.startswith("|"):
                rules.append(split_row(line, lineno) + (lineno,))
    names = set()
    for expected, (idx, name, _, _, lineno) in enumerate(rules):
        if idx != expected:
            raise GrammarError(f"line {lineno}: index {idx}, expected {expected}")
        if name in names:
            raise GrammarError(f"line {lineno}: rule {name} defined twice")
        names.add(name)
    if not rules or rules[0][1] != "EOI":
        raise GrammarError("rule 0 must be EOI")
    return rules


# ---------------------------------------------------------------- parsing

TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<lit>\^?"(?:\\.|[^"\\])*")
  | (?P<dots>\.\.)
  | (?P<op>[~/?*+!&()])
  | (?P<name>[A-Za-z_][A-Za-z0-9_]*)
""", re.VERBOSE)


def unescape(quoted):
    """The bytes of a quoted literal: backslash escapes the next character."""
    out = []
    i = 1
    while i < len(quoted) - 1:
        c = quoted[i]
        if c == "\\":
            i += 1
            c = {"n": "\n", "r": "\r", "t": "\t"}.get(quoted[i], quoted[i])
        out.append(c)
        i += 1
    return "".join(out).encode("utf-8")


def tokenize(text, where):
    tokens = []
    pos = 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise GrammarError(f"{where}: cannot read {text[pos:pos + 20]!r}")
        pos = m.end()
        if m.lastgroup != "ws":
            # Juxtaposition (no ~) matters, so remember whether white space
            # preceded a token only to tell apart "a b" from nothing at all.
            tokens.append((m.lastgroup, m.group()))
    return tokens


class DefinitionParser:
    """Precedence: choice < sequence < prefix (! &) < postfix (? * +)."""

    def __init__(self, tokens, where):
        self.tokens = tokens
        self.i = 0
        self.where = where

    def peek(self):
        return self.tokens[self.i] if self.i < len(self.tokens) else (None, None)

    def take(self, value=None):
        tok = self.peek()
        if tok[0] is None or (value is not None and tok[1] != value):
            raise GrammarError(f"{self.where}: expected {value or 'a term'}")
        self.i += 1
        return tok

    def parse(self):
        e = self.choice()
        if self.i != len(self.tokens):
            raise GrammarError(f"{self.where}: unexpected {self.peek()[1]!r}")
        return e

    def choice(self):
        alts = [self.sequence()]
        while self.peek() == ("op", "/"):
            self.take()
            alts.append(self.sequence())
        return alts[0] if len(alts) == 1 else ("choice", alts)

    def starts_term(self):
        kind, value = self.peek()
        return kind in ("lit", "name") or (kind == "op" and value in "!&(")

    def sequence(self):
        items = [(self.prefixed(), False)]
        while True:
            if self.peek() == ("op", "~"):
                self.take()
                items.append((self.prefixed(), True))
            elif self.starts_term():
                items.append((self.prefixed(), False))
            else:
                break
        return items[0][0] if len(items) == 1 else ("seq", items)

    def prefixed(self):
        if self.peek() == ("op", "!"):
            self.take()
            return ("not", self.prefixed())
        if self.peek() == ("op", "&"):
            self.take()
            return ("and", self.prefixed())
        return self.postfixed()

    def postfixed(self):
        e = self.primary()
        while self.peek()[0] == "op" and self.peek()[1] in "?*+":
            op = self.take()[1]
            e = ({"?": "opt", "*": "star", "+": "plus"}[op], e)
        return e

    def primary(self):
        kind, value = self.take()
        if kind == "op" and value == "(":
            e = self.choice()
            self.take(")")
            return e
        if kind == "lit":
            ci = value.startswith("^")
            data = unescape(value[1:] if ci else value)
            if self.peek()[0] == "dots":
                if ci:
                    raise GrammarError(f"{self.where}: ^ on a range")
                self.take()
                hi_kind, hi_value = self.take()
                if hi_kind != "lit" or hi_value.startswith("^"):
                    raise GrammarError(f"{self.where}: bad range bound")
                hi = unescape(hi_value)
                if len(data) != 1 or len(hi) != 1 or data[0] > 127 or hi[0] > 127:
                    raise GrammarError(f"{self.where}: range bounds must be ASCII")
                return ("range", data[0], hi[0])
            if not data:
                raise GrammarError(f"{self.where}: empty literal")
            return ("lit", data.lower() if ci else data, ci)
        if kind == "name":
            if value == "ANY":
                return ("any",)
            return ("call", value)
        raise GrammarError(f"{self.where}: unexpected {value!r}")


def calls_of(e, out):
    if e[0] == "call":
        out.add(e[1])
    elif e[0] in ("choice",):
        for a in e[1]:
            calls_of(a, out)
    elif e[0] == "seq":
        for a, _ in e[1]:
            calls_of(a, out)
    elif e[0] in ("opt", "star", "plus", "not", "and"):
        calls_of(e[1], out)


def may_end_without_call(e):
    """Whether running e can end (match or fail) without entering a rule.

    A rule whose body always enters another rule first is never the deepest
    rule of a parse, so its entry need not update the runtime's depth peak.
    """
    kind = e[0]
    if kind in ("lit", "range", "any"):
        return True
    if kind == "call":
        return False
    if kind == "choice":
        return may_end_without_call(e[1][0])
    if kind == "seq":
        return may_end_without_call(e[1][0][0])
    if kind in ("opt", "star", "plus", "not", "and"):
        return may_end_without_call(e[1])
    raise AssertionError(kind)


class FirstSets:
    """The bytes a rule's match can begin with, where a parse that keeps no
    failure records can tell from the next byte alone that the rule fails.

    A rule has a first set when its body cannot match empty text and, on
    any byte outside the set (or at the end of the input), fails before it
    consumes anything, leaving no trace but its rule entries: it begins
    with a literal, a range, a call of such a rule (not a memoised or
    shortcut one: those replay or match on their own), or a sequence,
    choice or repetition that begins with them.  In an atomic body, where
    no separator runs, a leading optional element is looked through too
    ("-"? ~ digits).  Such a rule need not be entered there
    (ParserState::fails_before_entry): the runtime notes the depth peak its
    entries would have noted and refuses the shortcut near the depth limit
    or with a queue too full for the pairs the entries would push.

    For each rule: (bytes, peak, reach), or None.  `peak` is the highest
    offset from the caller's depth at which one of the failing entries
    notes the depth peak (-1: none does); `reach` the deepest entry's
    offset.
    """

    def __init__(self, rules, bodies):
        self.bodies = {r[1]: b for r, b in zip(rules, bodies)}
        self.atomic = {r[1]: r[2] != "normal" for r in rules}
        self.done = {}

    def of_rule(self, name):
        if name in self.done:
            return self.done[name]
        body = self.bodies[name]
        self.done[name] = None  # a cycle through first elements has no set
        if body is None or name in MEMOISED or name in SHORTCUTS or name in OUTCOME_SHORTCUTS:
            return None
        inner = self.of(body, self.atomic[name])
        if inner is None:
            return None
        bytes_, peak, reach = inner
        own = 0 if may_end_without_call(body) else -1
        info = (bytes_, max(own, peak + 1 if peak >= 0 else -1), reach + 1)
        self.done[name] = info
        return info

    def of(self, e, atomic):
        """(bytes, peak, reach) of e run inside a rule body (offsets from
        the body's depth; reach -1: no entry), or None."""
        kind = e[0]
        if kind == "lit":
            data, ci = e[1], e[2]
            first = data[0]
            if ci and ord("a") <= first <= ord("z"):
                return ({first, first - 32}, -1, -1)
            return ({first}, -1, -1)
        if kind == "range":
            return (set(range(e[1], e[2] + 1)), -1, -1)
        if kind == "call":
            return self.of_rule(e[1])
        if kind == "plus":
            return self.of(e[1], atomic)
        if kind == "choice":
            return self.merge([self.of(alt, atomic) for alt in e[1]])
        if kind == "seq":
            parts = []
            for item, _ in e[1]:
                if item[0] == "opt" and atomic:
                    parts.append(self.of(item[1], atomic))
                    if parts[-1] is None:
                        return None
                    continue
                parts.append(self.of(item, atomic))
                return self.merge(parts)
            return None  # every element optional: matches empty text
        return None

    @staticmethod
    def merge(infos):
        if any(i is None for i in infos):
            return None
        out = set()
        for bytes_, _, _ in infos:
            out |= bytes_
        return (out, max(i[1] for i in infos), max(i[2] for i in infos))


def byte_class(e):
    """The bytes of e when e is a choice that matches exactly one byte of a
    set and fails on any other without entering a rule: its alternatives
    are ranges and one-byte literals.  None otherwise.

    Such a choice is emitted as one set test (ParserState::byte_in), and a
    repetition of it in an atomic body, where no separator runs between
    the repeats, as one scan (ParserState::skip_bytes).
    """
    def one(alt):
        if alt[0] == "range":
            return set(range(alt[1], alt[2] + 1))
        if alt[0] == "lit" and len(alt[1]) == 1:
            b = alt[1][0]
            if alt[2] and ord("a") <= b <= ord("z"):
                return {b, b - 32}
            return {b}
        return None
    if e[0] != "choice":
        return None
    out = set()
    for alt in e[1]:
        bytes_ = one(alt)
        if bytes_ is None:
            return None
        out |= bytes_
    return out


def byte_set_literal(bytes_):
    words = [0, 0, 0, 0]
    for b in bytes_:
        words[b >> 6] |= 1 << (b & 63)
    return "ByteSet{{" + ", ".join(f"0x{w:016x}u" for w in words) + "}}"


# ---------------------------------------------------------------- emitting

def c_string(data):
    out = []
    for b in data:
        ch = chr(b)
        if ch in "\\\"":
            out.append("\\" + ch)
        elif 32 <= b < 127 and ch != "?":
            out.append(ch)
        else:
            out.append(f"\\{b:03o}")
    return '"' + "".join(out) + '"'


def c_char(b):
    return str(b)


class Emitter:
    def __init__(self, atomic=False):
        self.counter = 0
        # The body runs atomically (an atomic or silent rule): skip() is a
        # no-op in it.
        self.atomic = atomic

    def fresh(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}"

    def emit(self, e, ind):
        """Code that runs e and leaves its outcome in `ok`."""
        pad = "  " * ind
        kind = e[0]
        if kind == "lit":
            fn = "literal_ci" if e[2] else "literal"
            return [f"{pad}ok = s.{fn}({c_string(e[1])}, {len(e[1])});"]
        if kind == "range":
            return [f"{pad}ok = s.range({c_char(e[1])}, {c_char(e[2])});"]
        if kind == "any":
            return [f"{pad}ok = s.any();"]
        if kind == "call":
            return [f"{pad}ok = match_{e[1]}(s);"]
        if kind == "choice":
            bytes_ = byte_class(e)
            if bytes_ is not None:
                return [f"{pad}ok = s.byte_in({byte_set_literal(bytes_)});"]
            lines = self.emit(e[1][0], ind)
            for alt in e[1][1:]:
                lines.append(f"{pad}if (!ok) {{")
                lines += self.emit(alt, ind + 1)
                lines.append(f"{pad}}}")
            return lines
        if kind == "seq":
            m = self.fresh("m")
            lines = [f"{pad}{{", f"{pad}  const Mark {m} = s.mark();"]
            first, _ = e[1][0]
            lines += self.emit(first, ind + 1)
            for item, skip in e[1][1:]:
                lines.append(f"{pad}  if (ok) {{")
                if skip and not self.atomic:
                    lines.append(f"{pad}    s.skip();")
                lines += self.emit(item, ind + 2)
                lines.append(f"{pad}  }}")
            lines.append(f"{pad}  if (!ok) s.reset({m});")
            lines.append(f"{pad}}}")
            return lines
        if kind == "opt":
            return self.emit(e[1], ind) + [f"{pad}ok = true;"]
        if kind == "star":
            bytes_ = byte_class(e[1]) if e[1][0] != "range" else set(range(e[1][1], e[1][2] + 1))
            if self.atomic and bytes_ is not None:
                return [f"{pad}s.skip_bytes({byte_set_literal(bytes_)});", f"{pad}ok = true;"]
            m = self.fresh("m")
            first = self.fresh("first")
            lines = [f"{pad}{{",
                     f"{pad}  bool {first} = true;",
                     f"{pad}  for (;;) {{",
                     f"{pad}    const Mark {m} = s.mark();",
                     f"{pad}    if (!{first}) s.skip();" if not self.atomic else f"{pad}    (void){first};"]
            lines += self.emit(e[1], ind + 2)
            # An iteration that fails gives back its separator; one that
            # consumes nothing would repeat forever and is given back too.
            lines += [f"{pad}    if (!ok || s.position() == {m}.pos) {{",
                      f"{pad}      s.reset({m});",
                      f"{pad}      break;",
                      f"{pad}    }}",
                      f"{pad}    {first} = false;",
                      f"{pad}  }}",
                      f"{pad}  ok = true;",
                      f"{pad}}}"]
            return lines
        if kind == "plus":
            # a+ is a ~ a*.
            return self.emit(("seq", [(e[1], False), (("star", e[1]), True)]), ind)
        if kind in ("not", "and"):
            m = self.fresh("m")
            la = self.fresh("la")
            negative = "true" if kind == "not" else "false"
            lines = [f"{pad}{{",
                     f"{pad}  const Mark {m} = s.mark();",
                     f"{pad}  const Lookahead {la} = s.begin_lookahead({negative});"]
            lines += self.emit(e[1], ind + 1)
            lines += [f"{pad}  s.end_lookahead({la});",
                      f"{pad}  s.reset({m});"]
            if kind == "not":
                lines.append(f"{pad}  ok = !ok;")
            lines.append(f"{pad}}}")
            return lines
        raise AssertionError(kind)


HEADER_NOTE = "// Generated from core/parser/query.grammar by core/parser/gen_rules.py; do not edit.\n"


def render_rule_header(rules):
    out = [HEADER_NOTE,
           "// The rules of the query grammar, in index order, with their names.",
           "#pragma once", "",
           "#include <array>", "#include <cstddef>", "#include <cstdint>",
           "#include <string_view>", "",
           "namespace tolv::parser {", "",
           "// Index order is the order in which failure reports list rules.",
           "// A rule whose name is a C++ keyword has \"_\" appended here only;",
           "// its display name is unchanged.",
           "enum class Rule : std::uint8_t {"]
    for idx, name, _, _, _ in rules:
        out.append(f"  {enumerator(name)} = {idx},")
    out += ["};", "",
            f"inline constexpr std::size_t kRuleCount = {len(rules)};", "",
            "inline constexpr std::array<std::string_view, kRuleCount> kRuleNames = {"]
    for _, name, _, _, _ in rules:
        out.append(f'    "{name}",')
    out += ["};", "",
            "// The display name of a rule: its name in the grammar.",
            "constexpr std::string_view rule_name(Rule rule) {",
            "  return kRuleNames[static_cast<std::size_t>(rule)];",
            "}", "",
            "}  // namespace tolv::parser", ""]
    return "\n".join(out)


def render_functions_header(rules, bodies):
    firsts = FirstSets(rules, bodies)
    out = [HEADER_NOTE,
           "// One function per grammar rule.  Each runs its rule at the current",
           "// position under the rule wrapper of ParserState: on success the",
           "// position has moved past the match and the rule's pairs are queued;",
           "// on failure the state is as before and the failure is tracked.",
           "#pragma once", "",
           '#include "core/parser/parser_state.h"', "",
           "namespace tolv::parser::rules {", ""]
    for _, name, _, _, _ in rules:
        out.append(f"bool match_{name}(ParserState& s);")
    out += ["", "// The bytes a rule with a first set can begin with: the rule fails on",
            "// any other byte before it consumes anything.",
            "namespace first {", ""]
    for _, name, _, _, _ in rules:
        first = firsts.of_rule(name)
        if first is not None:
            out.append(f"inline constexpr ByteSet {enumerator(name)} = {byte_set_literal(first[0])};")
    out += ["", "}  // namespace first", "", "}  // namespace tolv::parser::rules", ""]
    return "\n".join(out)


def render_functions(rules, bodies):
    firsts = FirstSets(rules, bodies)
    out = [HEADER_NOTE,
           '#include "core/parser/grammar_rules.h"', "",
           "namespace tolv::parser::rules {", ""]
    for (idx, name, kind, definition, _), body in zip(rules, bodies):
        out.append("// " + definition.rstrip("\\"))
        memoised = name in MEMOISED
        out.append(f"bool match_{name}(ParserState& s) {{")
        first = firsts.of_rule(name)
        if first is not None:
            bytes_, peak, reach = first
            out.append(f"  static constexpr ByteSet kFirst = {byte_set_literal(bytes_)};")
            out.append(f"  if (s.fails_before_entry<{peak}, {reach}>(kFirst)) return false;")
        if name in FAILS_BEFORE_ENTRY:
            out.append(f"  if (s.{FAILS_BEFORE_ENTRY[name]}()) return false;")
        if memoised:
            out.append("  MemoFrame m;")
            out.append(f"  if (const Recall r = s.recall(Rule::{enumerator(name)}, m); r != Recall::miss) "
                       "return r == Recall::matched;")
        out.append("  RuleFrame f;")
        deepest = "true" if body is None or may_end_without_call(body) else "false"
        out.append(f"  if (!s.enter<{deepest}>(Rule::{enumerator(name)}, {KINDS[kind]}, f)) return false;")
        out.append("  bool ok;")
        if name in SHORTCUTS:
            out.append(f"  if (s.{SHORTCUTS[name]}()) return s.leave(f, true);")
        if name in OUTCOME_SHORTCUTS:
            out.append(f"  if (const Shortcut r = s.{OUTCOME_SHORTCUTS[name]}(); r != Shortcut::declined) "
                       "return s.leave(f, r == Shortcut::matched);")
        if body is None:
            out.append("  ok = s.at_end();")
        else:
            out += Emitter(atomic=kind != "normal").emit(body, 1)
        remember = "remember<0>" if name in REMEMBERED_AT_ANY_DEPTH else "remember"
        out.append(f"  return s.{remember}(m, f, s.leave(f, ok));" if memoised else "  return s.leave(f, ok);")
        out.append("}")
        out.append("")
    out += ["}  // namespace tolv::parser::rules", ""]
    return "\n".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 3:
        print("usage: gen_rules.py GRAMMAR OUT_DIR", file=sys.stderr)
        return 2
    grammar, out_dir = argv[1], argv[2]
    try:
        rules = read_grammar(grammar)
        defined = {r[1] for r in rules}
        bodies = []
        for idx, name, kind, definition, lineno in rules:
            if idx == 0:
                bodies.append(None)  # end of input, built into the runtime
                continue
            where = f"{grammar}:{lineno} ({name})"
            body = DefinitionParser(tokenize(definition, where), where).parse()
            called = set()
            calls_of(body, called)
            missing = sorted(called - defined)
            if missing:
                raise GrammarError(f"{where}: rule(s) named but not defined: {', '.join(missing)}")
            bodies.append(body)
    except GrammarError as err:
        print(f"grammar error: {err}", file=sys.stderr)
        return 1
    os.makedirs(out_dir, exist_ok=True)
    write_if_changed(os.path.join(out_dir, "rule.h"), render_rule_header(rules))
    write_if_changed(os.path.join(out_dir, "grammar_rules.h"), render_functions_header(rules, bodies))
    write_if_changed(os.path.join(out_dir, "grammar_rules.cpp"), render_functions(rules, bodies))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
