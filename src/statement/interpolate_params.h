// `interpolate_params`: writes the value of each `$name` placeholder of one
// statement text into it as a literal (param_literal.h). Placeholders are
// recognised only in code, by the engine's lexical rules (core/parser/lexical_scan.h):
// a "$name" inside a string (backslash escapes honoured), a backticked name
// or a "//" comment is left as written, and each value is written as one
// complete literal, so a value can never become statement text.
//
// A placeholder is "$" followed by an ASCII letter or "_" and then the
// longest run of ASCII letters, digits and "_". Lookup: the exact name,
// else the first name in the map's (byte) order equal to it ignoring ASCII
// case. Any other "$" is copied as written.
//
// Errors (message texts):
//   "Missing parameter ${} — provide it via params= dict"  (name as written)
//   and those of `append_literal`.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/container/inlined_vector.h"
#include "core/common/value.h"
#include "core/main/connection/statement_parameters.h"

namespace tolv::statement {

// Parameter name to value; ordered, so case-insensitive lookup is
// deterministic.
using ParamMap = std::map<std::string, Value, std::less<>>;

// No map or an empty one returns the text unchanged.
std::expected<std::string, std::string> interpolate_params(std::string_view text, const ParamMap* params);

// The values a text's placeholders stand for, by name as written, when the
// engine can take them beside the text (EngineConnection::
// query_with_parameters) and the text means what its interpolation does:
// every placeholder's value is found and passable (core/main/
// statement_parameters.h), no other "$" stands in code (the grammar reads
// "$ name" as a parameter), and no written literal would run into the text
// beside it (a word or "." before the "$", a non-ASCII byte or "." and a
// digit after the name, a negative number after "-" or "<"). None
// otherwise: the text is interpolated, with its errors.
//
// `whole`, when given, holds `params` itself: when the placeholders name
// exactly its entries, each as written, the values are that map, shared
// rather than copied (a query vector is a list of many values).
struct PlaceholderValues {
  std::shared_ptr<const ParameterValues> values;
  std::size_t placeholders = 0;
};
std::optional<PlaceholderValues> placeholder_values(std::string_view text, const ParamMap& params,
                                                    std::shared_ptr<const ParamMap> whole = nullptr);

// What `placeholder_values` reads from a text alone, kept for the text a
// connection ran last: a loop running one text with new values scans it
// once. Values are tested on every call.
class PlaceholderMemo {
 public:
  // `placeholder_values` of `text` with the scan taken from the memo when
  // `text` is the one it holds (else scanned and remembered).
  std::optional<PlaceholderValues> values(std::string_view text, const ParamMap& params,
                                          std::shared_ptr<const ParamMap> whole = nullptr);

  // A placeholder of the text: its name (offset and length in the text)
  // and whether a negative value would join the "-" or "<" before it.
  struct Site {
    uint32_t name_at = 0;
    uint32_t name_size = 0;
    bool sign_follows = false;
  };
  // No sites: some "$" or neighbour of a placeholder makes the text run
  // interpolated.
  struct Scan {
    bool passable = true;
    absl::InlinedVector<Site, 4> sites;
    // How many different names the sites hold.
    std::size_t distinct = 0;
  };

 private:
  std::string text_;
  bool known_ = false;
  Scan scan_;
};

}  // namespace tolv::statement
