// `TableFunction`: what the function registry stores for a table function
// name: a kind code 0..8 and the kind's payload. Only ListTables ("list_tables")
// and Custom ("vector_similarity_scan") are ever registered by the engine;
// the other kinds exist for the table-function operator and the CALL
// dispatcher, which answer each with their own message.
//
// Kinds 7 and 8 carry a shared callable that fills an empty output chunk;
// kind 8 is also handed a read-only view of a snapshot of the graph's edges.
// Callables must be thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/common/value.h"

namespace tolv {

// One live edge of a rel table.
struct GraphEdge {
  uint64_t source = 0;        // source node offset
  uint64_t destination = 0;   // destination node offset
  uint64_t position = 0;      // the edge's position within its rel table
  uint64_t rel_table_id = 0;  // the rel table's id
  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

// A snapshot of every live edge of every rel table; `num_nodes` is a bound
// above every node offset in `edges`.
struct GraphEdges {
  std::vector<GraphEdge> edges;
  uint64_t num_nodes = 0;
};

// The read interface through which a kind-8 table function sees a snapshot.
// Borrows the snapshot: valid only during the call it is handed to.
class GraphView {
 public:
  explicit GraphView(const GraphEdges& snapshot) : snapshot_(&snapshot) {}
  uint64_t num_nodes() const { return snapshot_->num_nodes; }
  std::vector<GraphEdge> edges() const { return snapshot_->edges; }

 private:
  const GraphEdges* snapshot_;
};

// Kinds 0, 1, 2 and 5 stand for table functions that need a file path or
// catalog context; nothing registers them and their consumers refuse them.
enum class TableFunctionKind : uint64_t {
  NeedsContext0 = 0,
  NeedsContext1 = 1,
  NeedsContext2 = 2,
  ListTables = 3,
  ShowColumns = 4,
  NeedsContext5 = 5,
  Custom = 6,
  Callable = 7,
  GraphCallable = 8,
};

// Kind 7: argument values and the empty chunk to fill; an error text fails.
using TableFunctionCallable =
    std::function<std::expected<void, std::string>(std::span<const Value>, DataChunk&)>;
// Kind 8: as kind 7, with a view of the graph snapshot.
using GraphTableFunctionCallable =
    std::function<std::expected<void, std::string>(std::span<const Value>, const GraphView&, DataChunk&)>;

struct TableFunction {
  TableFunctionKind kind = TableFunctionKind::ListTables;
  std::string name;  // Custom only
  std::shared_ptr<const TableFunctionCallable> callable;              // kind 7 only
  std::shared_ptr<const GraphTableFunctionCallable> graph_callable;   // kind 8 only

  static TableFunction of(TableFunctionKind kind) { return TableFunction{kind, {}, nullptr, nullptr}; }
  static TableFunction custom(std::string name) {
    return TableFunction{TableFunctionKind::Custom, std::move(name), nullptr, nullptr};
  }
  static TableFunction with_callable(TableFunctionCallable f) {
    return TableFunction{TableFunctionKind::Callable, {},
                         std::make_shared<const TableFunctionCallable>(std::move(f)), nullptr};
  }
  static TableFunction with_graph_callable(GraphTableFunctionCallable f) {
    return TableFunction{TableFunctionKind::GraphCallable, {}, nullptr,
                         std::make_shared<const GraphTableFunctionCallable>(std::move(f))};
  }
};

}  // namespace tolv
