// Variable-length expansion driver for comparisons against a reference
// graph library.
//
// Usage: expand_tool LOWER UPPER [fwd|bwd|both]
// Reads from standard input the node count, then one "SRC DST" pair per
// edge, then a line "sources" followed by source offsets. Writes one line
// per source: the source, a colon, and the distinct reached targets in
// ascending order, separated by blanks. Exit status 1 with the error text
// on standard error when the expansion fails. With EXPAND_TOOL_TIMING set
// in the environment, the graph build and search time in milliseconds goes
// to standard error as "elapsed_ms N".
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/processor/expand/recursive_extend.h"
#include "core/storage/table/node_table.h"
#include "core/storage/table/rel_table.h"
#include "core/storage/table_registry.h"

using namespace tolv;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: expand_tool LOWER UPPER [fwd|bwd|both]\n";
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

  auto tables = std::make_shared<TableRegistry>();
  uint64_t n = 0;
  std::cin >> n;
  const uint64_t node = tables->create_node_table("N", {});
  (void)n;  // the expansion reads only the edges
  s.source_table_id = node;
  const uint64_t rel = tables->create_rel_table("E", node, node, {});
  s.rel_table_ids = {rel};
  std::vector<EdgeInput> edges;
  std::string word;
  while (std::cin >> word && word != "sources") {
    EdgeInput e;
    e.src = std::stoull(word);
    std::cin >> e.dst;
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
  for (int64_t v; std::cin >> v;) sources.push_back(v);
  std::vector<Value> cells;
  for (int64_t v : sources) cells.push_back(Value::int64(v));
  auto column = processor::values_to_column(cells);
  DataChunk chunk({column.array}, {column.type});
  chunk.set_field_names({"a._id"});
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
