// Helpers shared by the grammar tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/parser/grammar.h"

namespace tolv::parser::testing {

inline bool accepts(std::string_view text) { return parse_tolv_query(text).has_value(); }

// The report text of a failing parse; "<parsed>" when the text parses.
inline std::string report(std::string_view text) {
  const auto result = parse_tolv_query(text);
  return result ? std::string("<parsed>") : result.error().report;
}

// The last line of the report ("expected ...") and the position line
// (" --> 1:7" without padding), for compact expectations.
inline std::string message_of(std::string_view text) {
  const std::string r = report(text);
  const auto eq = r.rfind(" = ");
  return eq == std::string::npos ? r : r.substr(eq + 3);
}
inline std::string location_of(std::string_view text) {
  const std::string r = report(text);
  const auto arrow = r.find("--> ");
  if (arrow == std::string::npos) return r;
  return r.substr(arrow + 4, r.find('\n') - arrow - 4);
}

// Depth-first search for the first pair of `rule` at or below `pair`.
inline std::optional<Pair> find_pair(const Pair& pair, Rule rule) {
  if (pair.rule() == rule) return pair;
  for (const Pair child : pair.children()) {
    if (auto found = find_pair(child, rule)) return found;
  }
  return std::nullopt;
}

inline void collect_pairs(const Pair& pair, Rule rule, std::vector<Pair>& out) {
  if (pair.rule() == rule) out.push_back(pair);
  for (const Pair child : pair.children()) collect_pairs(child, rule, out);
}

// Every pair with its rule and spans, nested: equal dumps mean equal trees.
inline void dump_pairs(const Pair& pair, std::string& out) {
  out += rule_name(pair.rule());
  out += '[' + std::to_string(pair.start()) + ',' + std::to_string(pair.end()) + ',' +
         std::to_string(pair.trimmed_end()) + "](";
  for (const Pair child : pair.children()) dump_pairs(child, out);
  out += ')';
}

// A parse's whole outcome as text: the dumped tree and the token count, or
// the error's kind, position and report.
inline std::string outcome(std::string_view text, Memoisation memoisation) {
  const auto result = parse_tolv_query(text, memoisation);
  if (!result) {
    return "error " + std::to_string(static_cast<int>(result.error().kind)) + " at " +
           std::to_string(result.error().position) + "\n" + result.error().report;
  }
  std::string out;
  dump_pairs(result->root(), out);
  return out + " tokens " + std::to_string(result->token_count());
}

// Names of the direct children, joined by " ".
inline std::string child_rules(const Pair& pair) {
  std::string out;
  for (const Pair child : pair.children()) {
    if (!out.empty()) out += ' ';
    out += rule_name(child.rule());
  }
  return out;
}

// The pair of the statement form (the only child of `statement`).
inline Pair statement_form(const ParseTree& tree) {
  return *tree.root().first_child(Rule::statement)->first_child();
}

// Child rules of the first pair of `rule` in the tree of `text`; "<failed>"
// when the text does not parse, "<none>" when no such pair exists.
inline std::string shape_of(std::string_view text, Rule rule) {
  const auto tree = parse_tolv_query(text);
  if (!tree) return "<failed>";
  const auto pair = find_pair(tree->root(), rule);
  return pair ? child_rules(*pair) : "<none>";
}

// A table of texts that must parse (ok) or fail, each wrapped in
// prefix + text + suffix.
struct AcceptCase {
  const char* text;
  bool ok;
};
inline void expect_acceptance(std::initializer_list<AcceptCase> cases, std::string_view prefix = "",
                              std::string_view suffix = "") {
  for (const AcceptCase& c : cases) {
    const std::string text = std::string(prefix) + c.text + std::string(suffix);
    SCOPED_TRACE(text);
    EXPECT_EQ(accepts(text), c.ok);
  }
}

// A table of failing texts with the report's position and message.
struct ReportCase {
  const char* text;
  const char* location;
  const char* message;
};
inline void expect_reports(std::initializer_list<ReportCase> cases) {
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(location_of(c.text), c.location);
    EXPECT_EQ(message_of(c.text), c.message);
  }
}

}  // namespace tolv::parser::testing
