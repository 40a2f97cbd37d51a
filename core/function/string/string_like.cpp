// LIKE: the pattern is translated into a regular expression and matched
// through the shared pattern cache. There is no escape character: a
// backslash in the pattern is a literal backslash.
#include <string>

#include "core/function/regex/regex_cache.h"
#include "core/function/string/string_kernels.h"

namespace tolv {

void append_like_regex(std::string& regex, std::string_view pattern) {
  regex.push_back('^');
  // Byte-wise is character-wise here: every special byte is ASCII and no
  // byte of a multi-byte character is.
  for (const char c : pattern) {
    switch (c) {
      case '%': regex.append(".*"); break;
      case '_': regex.push_back('.'); break;
      case '$': case '(': case ')': case '*': case '+': case '.': case '?':
      case '[': case '\\': case ']': case '^': case '{': case '|': case '}':
        regex.push_back('\\');
        regex.push_back(c);
        break;
      default: regex.push_back(c); break;
    }
  }
  regex.push_back('$');
}

ScalarResult string_like(StringArgs args) {
  if (auto ok = require_args(args, 2, "like"); !ok) return string_error(std::move(ok.error()));
  auto t = read_texts<2>(args);
  if (!t) return string_error(std::move(t.error()));
  // One buffer per thread: a row costs no allocation once the cache holds
  // the pattern.
  thread_local std::string translated;
  translated.clear();
  append_like_regex(translated, (*t)[1]);
  auto regex = RegexCache::instance().get(translated);
  if (!regex) return string_error(std::move(regex.error()));
  const std::string_view s = (*t)[0];
  return Value::boolean((*regex)->Match(to_piece(s), 0, s.size(), RE2::UNANCHORED, nullptr, 0));
}

}  // namespace tolv
