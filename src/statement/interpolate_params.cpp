/*
 * Handles `$name` placeholders in statement text in two ways: interpolate_params writes each value
 * into the text as a literal, while placeholder_values and PlaceholderMemo::values leave the text
 * alone and return the values to go with it. Both look for placeholders only in code regions. The
 * second way first scans the text, which does not depend on the values, and then looks the values
 * up; the memo keeps the scan of its latest text, so a repeated text skips that step. An empty
 * optional also covers a missing parameter, and only interpolation reports that by name.
 */
#include "src/statement/interpolate_params.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "absl/container/inlined_vector.h"

#include "core/parser/lexical_scan.h"
#include "src/statement/param_literal.h"
#include "src/statement/text_routines.h"

namespace tolv::statement {

using parser::for_each_region;
using parser::Region;

namespace {

// Digits are excluded, so `$1` is not a placeholder.
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// An exact match wins; otherwise the map is walked ignoring ASCII case. If `Name` and `NAME` both
// fit `$name`, the first in iteration order is taken. The result points into `params`.
const Value* find_param(const ParamMap& params, std::string_view name) {
  if (const auto it = params.find(name); it != params.end()) return &it->second;
  for (const auto& [key, value] : params) {
    if (ascii_iequals(key, name)) return &value;
  }
  return nullptr;
}

// Copies one code region, replacing its placeholders.
std::expected<void, std::string> interpolate_code(std::string& out, std::string_view code, const ParamMap& params) {
  std::size_t i = 0;
  while (i < code.size()) {
    const std::size_t dollar = code.find('$', i);
    // A "$" that starts no name is copied as it is. For `a $1`, dollar is 2 and stop is 3, so `a
    // $` is appended and the loop resumes at `1`.
    if (dollar == std::string_view::npos || dollar + 1 >= code.size() || !is_name_start(code[dollar + 1])) {
      const std::size_t stop = dollar == std::string_view::npos ? code.size() : dollar + 1;
      out.append(code.substr(i, stop - i));
      i = stop;
      continue;
    }
    out.append(code.substr(i, dollar - i));
    // The first name byte is already checked, so the search starts after it. In `x = $ab)` dollar
    // is 4 and end moves from 6 to 7, giving a name of 7 - 4 - 1 = 2 bytes.
    std::size_t end = dollar + 2;
    while (end < code.size() && is_word_byte(code[end])) ++end;
    const std::string_view name = code.substr(dollar + 1, end - dollar - 1);
    const Value* value = find_param(params, name);
    if (value == nullptr) {
      return std::unexpected(fmt::format("Missing parameter ${} \xE2\x80\x94 provide it via params= dict", name));
    }
    if (auto ok = append_literal(out, *value); !ok) return ok;
    // Resumes in the source text, so a "$" inside an inserted value is never expanded.
    i = end;
  }
  return {};
}

// signbit also catches -0.0, which `< 0` would miss.
bool negative_number(const Value& value) {
  return (value.kind() == ValueKind::Int64 && value.as_int64() < 0) ||
         (value.kind() == ValueKind::Double && std::signbit(value.as_double()));
}

using Site = PlaceholderMemo::Site;
using Scan = PlaceholderMemo::Scan;

// Adds the placeholders of one code region; false when the text must be
// interpolated whatever the values.
bool collect_code(std::string_view text, std::size_t begin, std::size_t end, Scan& out) {
  std::size_t i = begin;
  while (i < end) {
    const std::size_t dollar = text.find('$', i);
    if (dollar == std::string_view::npos || dollar >= end) return true;
    // interpolate_code would copy this "$" unchanged, but here it rules out passing values for the
    // whole text.
    if (dollar + 1 >= end || !is_name_start(text[dollar + 1])) return false;
    std::size_t stop = dollar + 2;
    while (stop < end && is_word_byte(text[stop])) ++stop;
    // The offset skips the "$". The casts cannot truncate, because scan_placeholders turns away
    // longer texts first.
    Site site{static_cast<uint32_t>(dollar + 1), static_cast<uint32_t>(stop - dollar - 1), false};
    if (dollar > 0) {
      const unsigned char before = static_cast<unsigned char>(text[dollar - 1]);
      // Neighbours are read from the whole text, not just this region. In `a$b` an inserted 5
      // would join up as `a5`, which a separate value cannot reproduce.
      if (before >= 0x80 || is_word_byte(static_cast<char>(before)) || before == '.' || before == '$') return false;
      // Whether this matters depends on the value: -5 after "-" or "<" would put two signs
      // together, as in `--5` or `<-5`. So it is only recorded here and decided in values_of_scan.
      site.sign_follows = before == '-' || before == '<';
    }
    if (stop < text.size()) {
      const unsigned char after = static_cast<unsigned char>(text[stop]);
      if (after >= 0x80) return false;
      // `$x.5` with 1 inserted would read as the number 1.5; `$x.name` is accepted.
      if (after == '.' && stop + 1 < text.size() && text[stop + 1] >= '0' && text[stop + 1] <= '9') return false;
    }
    out.sites.push_back(site);
    i = stop;
  }
  return true;
}

// The placeholders of `text`; not passable when a "$" in code or a
// placeholder's neighbour asks for the interpolated text. Texts longer than
// 32-bit offsets are never handed over with values.
Scan scan_placeholders(std::string_view text) {
  Scan scan;
  if (text.size() > UINT32_MAX) {
    scan.passable = false;
    return scan;
  }
  for_each_region(text, [&](Region region, std::size_t begin, std::size_t end) {
    if (scan.passable && region == Region::Code) scan.passable = collect_code(text, begin, end, scan);
  });
  if (!scan.passable) {
    // Drops the sites collected before the region that failed.
    scan.sites.clear();
    return scan;
  }
  absl::InlinedVector<std::string_view, 4> names;
  names.reserve(scan.sites.size());
  for (const Site& site : scan.sites) names.push_back(text.substr(site.name_at, site.name_size));
  std::sort(names.begin(), names.end());
  // Counts names by exact spelling: `$a + $b + $a` has three sites and two distinct names, and
  // `$a` and `$A` count as two.
  scan.distinct = static_cast<std::size_t>(std::unique(names.begin(), names.end()) - names.begin());
  return scan;
}

// The values for a scanned text: none when one is missing, not passable or
// a negative number after "-" or "<". The placeholders name every entry of
// `params`, each by its exact name, when each is found by that name and
// they hold as many names as the map.
std::optional<PlaceholderValues> values_of_scan(std::string_view text, const Scan& scan, const ParamMap& params,
                                                std::shared_ptr<const ParamMap> whole) {
  if (!scan.passable) return std::nullopt;
  struct Found {
    std::string_view name;
    const Value* value;
  };
  absl::InlinedVector<Found, 4> found;
  found.reserve(scan.sites.size());
  bool exact = true;
  for (const Site& site : scan.sites) {
    const std::string_view name = text.substr(site.name_at, site.name_size);
    const Value* value = nullptr;
    if (const auto it = params.find(name); it != params.end()) {
      value = &it->second;
    } else {
      exact = false;
      value = find_param(params, name);
    }
    if (value == nullptr || !is_passable_parameter(*value)) return std::nullopt;
    if (site.sign_follows && negative_number(*value)) return std::nullopt;
    found.push_back({name, value});
  }
  // The count is of placeholders, repeats included, not of distinct names.
  PlaceholderValues out{nullptr, found.size()};
  // Sharing the caller's map avoids a copy, but only if `whole` owns this very map and the text
  // uses all of it. With entries a, b and c and only `$a` and `$b` in the text, 2 is not 3, so a
  // smaller map is built.
  if (whole != nullptr && whole.get() == &params && exact && scan.distinct == params.size()) {
    out.values = std::move(whole);
    return out;
  }
  auto values = std::make_shared<ParameterValues>();
  // Keys use the spelling in the text, so `$Name` found through `name` is stored as `Name`. A
  // repeated placeholder leaves the first entry in place.
  for (const Found& placeholder : found) values->try_emplace(std::string(placeholder.name), *placeholder.value);
  out.values = std::move(values);
  return out;
}

}  // namespace

std::optional<PlaceholderValues> placeholder_values(std::string_view text, const ParamMap& params,
                                                    std::shared_ptr<const ParamMap> whole) {
  return values_of_scan(text, scan_placeholders(text), params, std::move(whole));
}

std::optional<PlaceholderValues> PlaceholderMemo::values(std::string_view text, const ParamMap& params,
                                                         std::shared_ptr<const ParamMap> whole) {
  // The flag is needed besides the comparison, since an empty text would equal the initial empty
  // text_ before any scan.
  if (!known_ || text != text_) {
    // Forgotten first: a failing copy must not leave the old scan under
    // the new text.
    known_ = false;
    scan_ = scan_placeholders(text);
    text_.assign(text);
    known_ = true;
  }
  return values_of_scan(text, scan_, params, std::move(whole));
}

std::expected<std::string, std::string> interpolate_params(std::string_view text, const ParamMap* params) {
  // Without parameters the text comes back unchanged, so a `$x` in it stays and is not reported as
  // missing.
  if (params == nullptr || params->empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  std::expected<void, std::string> status;
  for_each_region(text, [&](Region region, std::size_t begin, std::size_t end) {
    // Later regions are still visited after a failure; returning here keeps the first error, and
    // the partial output is discarded below.
    if (!status) return;
    const std::string_view piece = text.substr(begin, end - begin);
    if (region == Region::Code) {
      status = interpolate_code(out, piece, *params);
    } else {
      out.append(piece);
    }
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return out;
}

}  // namespace tolv::statement
