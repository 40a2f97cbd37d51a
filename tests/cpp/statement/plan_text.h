// One-line descriptions of statement plans, so translation tests compare
// plans as strings in tables of cases.
#pragma once

#include <fmt/format.h>

#include <string>

#include "src/statement/statement_plan.h"

namespace tolv::statement {

// std::visit picks the overload for the alternative the plan holds. Describe has no catch-all, so
// a new alternative in StatementPlan needs its own overload here before the tests compile.
inline std::string plan_text(const StatementPlan& plan) {
  struct Describe {
    std::string operator()(const SkipPlan&) const { return "Skip"; }
    std::string operator()(const RunPlan& p) const { return "Run: " + p.text; }
    std::string operator()(const RunIgnoringErrorsPlan& p) const {
      // Patterns are joined by a bar, so {"a", "b"} with the text X reads "Ignoring[a|b]: X".
      return fmt::format("Ignoring[{}]: {}", fmt::join(p.patterns, "|"), p.text);
    }
    std::string operator()(const CreateTableIfAbsentPlan& p) const {
      return fmt::format("IfAbsent({}): {}", p.table, p.text);
    }
    std::string operator()(const DropTableIfExistsPlan& p) const {
      return fmt::format("IfExists({}): {}", p.table, p.text);
    }
    std::string operator()(const QueryVectorIndexPlan& p) const {
      // A missing WHERE clause prints as "-", which keeps six fields in every line.
      return fmt::format("Query({}, {}, {}, {}, {}, {})", p.table, p.index, p.vector, p.k, p.column,
                         p.where_clause.value_or("-"));
    }
  };
  return std::visit(Describe{}, plan);
}

}  // namespace tolv::statement
