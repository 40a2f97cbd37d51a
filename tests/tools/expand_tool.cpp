// Variable-length expansion driver for comparisons against a reference
// graph library.
//
// Usage: expand_tool LOWER UPPER [fwd|bwd|both] [hops|cost]
// Reads from standard input the node count, then one "SRC DST" pair per
// edge ("SRC DST WEIGHT" in cost mode), then a line "sources" followed by
// source offsets. Writes one line per source: the source, a colon, and the
// distinct reached targets in ascending order, separated by blanks.
// In hops and cost mode the lines after "sources" are "SRC DST" pairs
// instead; the expansion runs from each distinct SRC (cost mode: the
// weighted search over the edges' weight property "w") and writes one line
// per pair, "SRC DST N", N being the fewest hops, or the lowest cost, over
// the rows reaching DST, or -1 when none does.
// Exit status 1 with the error text on standard error when the expansion
// fails. With EXPAND_TOOL_TIMING set in the environment, the expansion's
// time in milliseconds goes to standard error as "elapsed_ms N".
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common/columnar/arrow_runtime.h"
#include "core/processor/expand/recursive_extend.h"
#include "core/storage/table/node_table.h"
#include "core/storage/table/rel_table.h"
#include "core/storage/table_registry.h"

using namespace tolv;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: expand_tool LOWER UPPER [fwd|bwd|both] [hops|cost]\n";
    return 2;
  }
  planner::LogicalRecursiveExtend s;
  s.source_var = "a";
  s.target_var = "b";
  s.lower_bound = std::stoull(argv[1]);
  s.upper_bound = std::stoull(argv[2]);
  const std::string dir = argc > 3 ? argv[3] : "fwd";
  s.direction = dir == "bwd" ? planner::ExtendDirection::Bwd
                : dir == "both" ? planner::ExtendDirection::Both
                                : planner::ExtendDirection::Fwd;
  const std::string mode = argc > 4 ? argv[4] : "";
  const bool pairs = mode == "hops" || mode == "cost";
  const bool cost = mode == "cost";
  if (cost) s.weight_property = "w";

  auto tables = std::make_shared<TableRegistry>();
  uint64_t n = 0;
  std::cin >> n;
  const uint64_t node = tables->create_node_table("N", {});
  (void)n;  // the expansion reads only the edges
  s.source_table_id = node;
  std::vector<StorageColumn> columns;
  if (cost) {
    StorageColumn w;
    w.name = "w";
    w.logical_type = static_cast<uint8_t>(LogicalType::Double);
    columns.push_back(w);
  }
  const uint64_t rel = tables->create_rel_table("E", node, node, std::move(columns));
  s.rel_table_ids = {rel};
  std::vector<EdgeInput> edges;
  std::string word;
  while (std::cin >> word && word != "sources") {
    EdgeInput e;
    e.src = std::stoull(word);
    std::cin >> e.dst;
    if (cost) {
      double w = 0;
      std::cin >> w;
      e.values.push_back(Value::float64(w));
    }
    edges.push_back(std::move(e));
  }
  {
    auto t = tables->rel_table_mut(rel);
    if (auto ok = (*t)->insert_edges(edges); !ok) {
      std::cerr << ok.error().to_string() << "\n";
      return 1;
    }
  }
  std::vector<int64_t> sources;
  std::vector<std::pair<int64_t, int64_t>> wanted;
  if (pairs) {
    std::set<int64_t> seen;
    for (int64_t a, b; std::cin >> a >> b;) {
      wanted.push_back({a, b});
      if (seen.insert(a).second) sources.push_back(a);
    }
  } else {
    for (int64_t v; std::cin >> v;) sources.push_back(v);
  }
  std::vector<Value> cells;
  for (int64_t v : sources) cells.push_back(Value::int64(v));
  auto column = processor::values_to_column(cells);
  DataChunk chunk({column.array}, {column.type});
  chunk.set_field_names({"a._id"});
  // Arrow's compute registry is set up once per process: not part of the
  // expansion's time.
  if (auto ready = ensure_arrow_compute(); !ready) {
    std::cerr << ready.error() << "\n";
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  auto out = processor::recursive_extend(s, tables, {chunk});
  if (std::getenv("EXPAND_TOOL_TIMING") != nullptr) {
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::cerr << "elapsed_ms " << ms << "\n";
  }
  if (!out) {
    std::cerr << out.error().to_string() << "\n";
    return 1;
  }
  if (pairs) {
    // (source, target) -> fewest hops or lowest cost
    std::map<std::pair<int64_t, int64_t>, double> best;
    for (const auto& c : *out) {
      const size_t src = *c.find_field("a._id");
      const size_t tgt = *c.find_field("b._id");
      const size_t val = *c.find_field(cost ? "b._cost" : "b._hops");
      for (uint64_t r = 0; r < c.num_rows(); ++r) {
        const auto key = std::pair{c.get_value(src, r)->as_int64(), c.get_value(tgt, r)->as_int64()};
        const auto v = *c.get_value(val, r);
        const double x = cost ? v.as_double() : static_cast<double>(v.as_int64());
        auto [it, fresh] = best.try_emplace(key, x);
        if (!fresh && x < it->second) it->second = x;
      }
    }
    std::cout.precision(std::numeric_limits<double>::max_digits10);
    for (const auto& p : wanted) {
      auto it = best.find(p);
      std::cout << p.first << " " << p.second << " ";
      if (it == best.end()) {
        std::cout << -1;
      } else {
        std::cout << it->second;
      }
      std::cout << "\n";
    }
    return 0;
  }
  std::map<int64_t, std::set<int64_t>> reached;
  for (const auto& c : *out) {
    const size_t src = *c.find_field("a._id");
    const size_t tgt = *c.find_field("b._id");
    for (uint64_t r = 0; r < c.num_rows(); ++r) {
      reached[c.get_value(src, r)->as_int64()].insert(c.get_value(tgt, r)->as_int64());
    }
  }
  for (int64_t source : sources) {
    std::cout << source << ":";
    for (int64_t t : reached[source]) std::cout << " " << t;
    std::cout << "\n";
  }
  return 0;
}
