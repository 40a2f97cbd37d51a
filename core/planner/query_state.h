// The state of planning one query (plan_query), shared by the clause pass
// and the pattern planner. Created empty per call, dropped at its end.
//
// A query is assembled segment by segment in statement order. A segment is
// opened by MATCH and collects its pattern parts, single-hop expansions and
// WHERE; it is assembled onto `rows` (the plan of everything before it) when
// a clause that consumes rows arrives (WITH, UNWIND, OPTIONAL MATCH, the
// writing clauses, FOREACH) or at the end. A later segment's new parts join
// the rows so far (HashJoin on WHERE equalities linking old and new
// variables, else CrossProduct), so every operator sees the variables of
// the clauses before it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/planner/logical_operator.h"
#include "core/planner/projection_planner.h"

namespace tolv::planner {

// Room the planner's name lists take at their first entry: a query's
// variables fit, so a list is allocated once.
inline constexpr std::size_t kFirstCapacity = 8;

// The variable names a plan carries, in name order. A query names a handful
// of variables: a search over a few strings side by side costs less than a
// tree node (an allocation) per name.
class NameSet {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;

  bool contains(std::string_view name) const {
    const auto it = lower_bound(name);
    return it != names_.end() && *it == name;
  }
  void insert(std::string name) {
    if (names_.capacity() == 0) names_.reserve(kFirstCapacity);
    const auto it = lower_bound(name);
    if (it == names_.end() || *it != name) names_.insert(it, std::move(name));
  }
  const_iterator begin() const { return names_.begin(); }
  const_iterator end() const { return names_.end(); }
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  std::set<std::string> to_set() const { return {names_.begin(), names_.end()}; }

 private:
  std::vector<std::string>::const_iterator lower_bound(std::string_view name) const {
    return std::lower_bound(names_.begin(), names_.end(), name,
                            [](const std::string& a, std::string_view b) { return a < b; });
  }
  std::vector<std::string> names_;
};

// Values by variable name, in name order (see NameSet).
template <typename V>
class NameMap {
 public:
  using Entry = std::pair<std::string, V>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  iterator find(std::string_view name) { return found(entries_, name); }
  const_iterator find(std::string_view name) const { return found(entries_, name); }
  // The value of `name`, added empty when absent.
  V& operator[](std::string_view name) {
    if (entries_.capacity() == 0) entries_.reserve(kFirstCapacity);
    auto it = lower_bound(entries_, name);
    if (it == entries_.end() || it->first != name) it = entries_.emplace(it, std::string(name), V{});
    return it->second;
  }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  template <typename Entries>
  static auto lower_bound(Entries& entries, std::string_view name) {
    return std::lower_bound(entries.begin(), entries.end(), name,
                            [](const Entry& a, std::string_view b) { return a.first < b; });
  }
  template <typename Entries>
  static auto found(Entries& entries, std::string_view name) {
    const auto it = lower_bound(entries, name);
    return it != entries.end() && it->first == name ? it : entries.end();
  }
  std::vector<Entry> entries_;
};

// A node table by name (what scans and expansions read) and storage id.
struct NodeTableRef {
  std::string name;
  std::uint64_t id = 0;
};

// One step of a segment applied to its rows after the parts are joined.
// Most steps are operators over the running rows (Extend, RecursiveExtend,
// Filter). A destination join (`join_key` set) attaches the columns of a
// node reached by a variable-length expansion: `op` is the destination's
// scan, the build side of a HashJoin on `join_key` whose probe side is
// everything before the step, so rows keep their order.
struct ExpansionStep {
  LogicalOperator op;
  binder::BoundExprHandle join_key;  // null: none
};

// Appends the steps to `rows` in order (see ExpansionStep).
void apply_expansions(LogicalPlan& rows, std::vector<ExpansionStep> steps);

struct QueryPlanState {
  // The assembled plan of the clauses before the open segment.
  LogicalPlan rows;
  // The open segment.
  LogicalPlan pattern_parts;
  std::vector<ExpansionStep> expansions;
  // The WHERE of the open segment not yet placed (null: none).
  binder::BoundExprHandle pending_where;
  bool segment_open = false;
  // Variables the rows carried when the segment opened.
  NameSet segment_start_variables;
  // Variables the plan built so far produces (nodes scanned or reached,
  // relationships expanded, UNWIND and WITH outputs).
  NameSet bound_variables;
  // RETURN.
  ProjectionSpec pending_return;
  bool has_return = false;
  // The node table of each node variable the rows carry (by name), where
  // known: an OPTIONAL MATCH scans a bound variable's table again.
  NameMap<NodeTableRef> node_tables;
  // Numbers the fresh variables of expansions into bound variables.
  std::uint64_t fresh_counter = 0;

  void open_segment() {
    if (!segment_open) {
      segment_open = true;
      segment_start_variables = bound_variables;
    }
  }
};

// Assembles the open segment (if any) onto `state.rows` and closes it.
void assemble_segment(QueryPlanState& state);

}  // namespace tolv::planner
