/*
 * Expands replacement templates and measures steps through a text. `expand_replacement` copies the
 * template up to each "$", has `read_reference` find how far the reference extends and
 * `group_index` turn it into a group number, then appends that group's text. `regex_step` measures
 * a whole UTF-8 character, so that a position moved by it does not land inside one.
 */
#include "core/function/regex/regex_matching.h"

#include <charconv>

#include "core/common/text/utf8.h"

namespace tolv {
namespace {

bool is_group_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct GroupReference {
  std::string_view name;
  size_t length;  // bytes of the reference, "$" included
};

// The reference at the "$" that starts `text`, if any.
std::optional<GroupReference> read_reference(std::string_view text) {
  if (text.size() > 1 && text[1] == '{') {
    const size_t close = text.find('}', 2);
    if (close == std::string_view::npos) return std::nullopt;
    // For "${1}x" the name is "1" and the length 4. An unclosed "${" is no reference, and its "$"
    // is kept as text.
    return GroupReference{text.substr(2, close - 2), close + 1};
  }
  // Takes the longest run of name bytes, so "$1a" refers to a group named "1a"; "${1}a" is the way
  // to follow group 1 with a letter.
  size_t end = 1;
  while (end < text.size() && is_group_name_byte(text[end])) ++end;
  if (end == 1) return std::nullopt;
  return GroupReference{text.substr(1, end - 1), end};
}

// The group a reference names: a decimal number (an optional "+" allowed)
// that fits 32 bits, else a group name; nullopt when there is no such
// group.
std::optional<size_t> group_index(std::string_view name, const RE2& regex) {
  std::string_view digits = name;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  uint32_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars takes no "+", hence the stripping above. A number too large for 32 bits or with
  // trailing letters is looked up as a name. The number is not checked against the pattern here;
  // the caller compares it with `groups.size()`.
  if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) return number;
  const auto& names = regex.NamedCapturingGroups();
  if (auto it = names.find(std::string(name)); it != names.end()) return static_cast<size_t>(it->second);
  return std::nullopt;
}

}  // namespace

size_t regex_step(std::string_view text, size_t pos) {
  return pos < text.size() ? utf8_char_length(text, pos) : 1;
}

void expand_replacement(std::string& out, std::string_view replacement, const RE2& regex,
                        std::span<const re2::StringPiece> groups) {
  while (!replacement.empty()) {
    const size_t dollar = replacement.find('$');
    if (dollar == std::string_view::npos) break;
    out.append(replacement.substr(0, dollar));
    replacement.remove_prefix(dollar);
    if (replacement.size() > 1 && replacement[1] == '$') {
      out.push_back('$');
      replacement.remove_prefix(2);
      continue;
    }
    const auto reference = read_reference(replacement);
    if (!reference) {
      out.push_back('$');
      replacement.remove_prefix(1);
      continue;
    }
    // A reference to an unknown group, or to one that took no part, expands to nothing, yet its
    // own text is still consumed below.
    if (const auto index = group_index(reference->name, regex); index && *index < groups.size()) {
      const re2::StringPiece& group = groups[*index];
      if (group.data() != nullptr) out.append(group.data(), group.size());
    }
    replacement.remove_prefix(reference->length);
  }
  out.append(replacement);
}

}  // namespace tolv
