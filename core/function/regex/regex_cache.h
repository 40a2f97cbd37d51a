// `RegexCache`: compiled regular expressions by pattern text, shared by
// the regular-expression functions and LIKE so that a pattern used row
// after row is compiled once.
//
// Patterns are compiled by RE2 with its default options: case-sensitive,
// "." not matching a line feed, "^"/"$" anchoring at the ends of the whole
// text, leftmost-first choice among alternatives, named groups written
// (?P<name>...), no look-around or back-references. RE2's Perl classes
// \d, \w, \s and the boundary \b are ASCII-only; Unicode classes are
// written \p{...} (\p{L}, \p{Nd}, \p{Greek}).
//
// The cache is bounded: it keeps the `capacity` patterns used most
// recently and drops the least recently used one when a new one arrives.
// Dropping never changes a result, only whether the next use compiles
// again. A pattern that fails to compile leaves no entry.
//
// Thread safety: all members lock one mutex, held only for the look-up and
// the insertion; compilation runs outside it, so a slow pattern does not
// stall other threads (two threads that meet the same new pattern may both
// compile it; the first insertion wins). The returned expression is
// immutable and may be used by many threads at once; it stays valid while
// the caller holds it, evicted or not.
#pragma once

#include <cstddef>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>
#include <re2/re2.h>

namespace tolv {

using CompiledRegex = std::shared_ptr<const RE2>;

class RegexCache {
 public:
  // Each RE2 object may use up to its 8 MiB memory budget (program and
  // lazily built DFA states), so the bound is a count kept modest.
  static constexpr size_t kDefaultCapacity = 1024;

  explicit RegexCache(size_t capacity = kDefaultCapacity);
  RegexCache(const RegexCache&) = delete;
  RegexCache& operator=(const RegexCache&) = delete;

  // The process-wide cache, created on first use.
  static RegexCache& instance();

  // The compiled expression of `pattern`, or "Regex error: {}" with RE2's
  // description of why it does not compile.
  std::expected<CompiledRegex, std::string> get(std::string_view pattern);

  size_t size() const;
  bool contains(std::string_view pattern) const;
  // How many patterns this cache has compiled successfully (for tests of
  // the compile-once rule).
  size_t compilations() const;

 private:
  struct Entry {
    std::string pattern;
    CompiledRegex regex;
  };
  using Recency = std::list<Entry>;  // most recently used first

  const size_t capacity_;
  mutable std::mutex mutex_;
  Recency recency_;
  // Keys view the pattern text of their list entry.
  absl::flat_hash_map<std::string_view, Recency::iterator> index_;
  size_t compilations_ = 0;
};

// RE2 takes its own string-piece type.
inline re2::StringPiece to_piece(std::string_view text) { return re2::StringPiece(text.data(), text.size()); }
inline std::string_view from_piece(const re2::StringPiece& piece) {
  return std::string_view(piece.data(), piece.size());
}

}  // namespace tolv
