// The records the schema catalog holds: columns, the six entry kinds, the
// projected-graph and full-text registrations, and the answer of the create
// and drop operations.
//
// All records are plain data (copyable, comparable, no shared state). The
// catalog owns them; callers read them through `Catalog` under the catalog
// mutex. Field order is the order of `catalog.json` and of the debug texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/types.h"

namespace tolv {

// `primary_key_column` of a node table that has no primary-key column.
inline constexpr uint64_t kNoPrimaryKeyColumn = UINT64_MAX;

// The table id of a variable or plan record whose table is not known (a
// node the pattern gives no label and whose table no step fixes). Ids are
// drawn from a counter that starts at 0, so no catalog entry and no stored
// table has this one: a look-up by it finds nothing.
inline constexpr uint64_t kNoTableId = UINT64_MAX;

struct CatalogColumn {
  std::string name;
  LogicalType logical_type = LogicalType::Any;
  bool is_primary_key = false;
  CompressionType compression = CompressionType::Uncompressed;
  // Stored and written back as the caller set it; the catalog never reads it.
  std::optional<std::vector<uint8_t>> default_value;
  // The type text of a List, Map, Struct or Union column with its element
  // types ("STRING[]", "MAP(STRING, INT64)"; column_type.h); absent for
  // scalar columns and for catalogs written before it was kept. Written to
  // `catalog.json` only when present; not part of the debug text.
  std::optional<std::string> declared_type = std::nullopt;

  // CatalogColumn { name: "id", logical_type: Int64, is_primary_key: true,
  // compression: Uncompressed, default_value: None }
  void fmt_debug(std::string& out) const;

  friend bool operator==(const CatalogColumn&, const CatalogColumn&) = default;
};

// The multi-line debug form of a column list: one field per line, four
// spaces of indentation per level, a comma after every field and element.
std::string columns_debug_expanded(const std::vector<CatalogColumn>& columns);

struct NodeTableEntry {
  uint64_t table_id = 0;
  std::string name;
  std::vector<CatalogColumn> columns;
  // Position in `columns` of the primary-key column, kNoPrimaryKeyColumn
  // when the table has none.
  uint64_t primary_key_column = kNoPrimaryKeyColumn;
  std::optional<IndexType> index_type;
  std::optional<std::string> index_name;

  friend bool operator==(const NodeTableEntry&, const NodeTableEntry&) = default;
};

struct RelTableEntry {
  uint64_t table_id = 0;
  std::string name;
  uint64_t src_table_id = 0;
  uint64_t dst_table_id = 0;
  std::vector<CatalogColumn> columns;

  friend bool operator==(const RelTableEntry&, const RelTableEntry&) = default;
};

struct VectorIndexEntry {
  uint64_t index_id = 0;
  std::string name;
  std::string table_name;
  std::string column_name;
  std::string metric;
  uint64_t dimensions = 0;

  friend bool operator==(const VectorIndexEntry&, const VectorIndexEntry&) = default;
};

struct SequenceEntry {
  uint64_t sequence_id = 0;
  std::string name;
  uint64_t usage_count = 0;
  int64_t curr_val = 0;
  int64_t increment = 0;
  int64_t start_value = 0;
  int64_t min_value = 0;
  int64_t max_value = 0;
  bool cycle = false;

  friend bool operator==(const SequenceEntry&, const SequenceEntry&) = default;
};

// An attached database.
struct ForeignTableEntry {
  uint64_t table_id = 0;
  std::string name;
  std::vector<CatalogColumn> columns;
  std::string source_type;

  friend bool operator==(const ForeignTableEntry&, const ForeignTableEntry&) = default;
};

struct ScalarMacroEntry {
  uint64_t macro_id = 0;
  // As written; the catalog keys the macro by its upper-cased form.
  std::string name;
  std::vector<std::string> positional_args;
  // (parameter name, default-value text), in declaration order.
  std::vector<std::pair<std::string, std::string>> default_args;
  std::string expression;

  friend bool operator==(const ScalarMacroEntry&, const ScalarMacroEntry&) = default;
};

enum class CatalogEntryKind : uint8_t { NodeTable, RelTable, VectorIndex, Sequence, Foreign, Macro };

// One catalog object: exactly one of the six records.
class CatalogEntry {
 public:
  using Variant =
      std::variant<NodeTableEntry, RelTableEntry, VectorIndexEntry, SequenceEntry, ForeignTableEntry, ScalarMacroEntry>;

  CatalogEntry(NodeTableEntry e) : v_(std::move(e)) {}
  CatalogEntry(RelTableEntry e) : v_(std::move(e)) {}
  CatalogEntry(VectorIndexEntry e) : v_(std::move(e)) {}
  CatalogEntry(SequenceEntry e) : v_(std::move(e)) {}
  CatalogEntry(ForeignTableEntry e) : v_(std::move(e)) {}
  CatalogEntry(ScalarMacroEntry e) : v_(std::move(e)) {}

  CatalogEntryKind kind() const { return static_cast<CatalogEntryKind>(v_.index()); }
  // The record's id (its first field).
  uint64_t id() const;
  const std::string& name() const;
  void set_name(std::string name);

  // The columns of node, rel and foreign tables; nullptr for the other kinds.
  const std::vector<CatalogColumn>* columns() const;
  std::vector<CatalogColumn>* columns();

  // The record when the entry is of that kind, else nullptr.
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&v_);
  }

  const Variant& variant() const { return v_; }

  friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;

 private:
  Variant v_;
};

// "NodeTable", "RelTable", "VectorIndex", "Sequence", "Foreign", "Macro".
std::string_view catalog_entry_kind_name(CatalogEntryKind kind);
// All six, in kind order.
std::span<const std::string_view> catalog_entry_kind_names();

struct ProjectedGraphInfo {
  std::string name;  // as written
  std::string entry_type;
  std::optional<std::string> cypher_query;

  friend bool operator==(const ProjectedGraphInfo&, const ProjectedGraphInfo&) = default;
};

struct FtsIndexEntry {
  std::string name;
  std::string table_name;
  std::string column_name;

  friend bool operator==(const FtsIndexEntry&, const FtsIndexEntry&) = default;
};

// The answer of the create and drop operations.
class DdlOutcome {
 public:
  enum class Kind : uint8_t { Created, Dropped, NotFound, AlreadyExists };

  static DdlOutcome created(uint64_t id) { return {Kind::Created, id}; }
  static DdlOutcome dropped(uint64_t id) { return {Kind::Dropped, id}; }
  static DdlOutcome not_found() { return {Kind::NotFound, 0}; }
  static DdlOutcome already_exists() { return {Kind::AlreadyExists, 0}; }

  Kind kind() const { return kind_; }
  // The id of Created and Dropped (0 for the other kinds).
  uint64_t table_id() const { return table_id_; }

  // "Created { table_id: 7 }", "Dropped { table_id: 7 }", "NotFound",
  // "AlreadyExists".
  void fmt_debug(std::string& out) const;

  friend bool operator==(const DdlOutcome&, const DdlOutcome&) = default;

 private:
  DdlOutcome(Kind k, uint64_t id) : kind_(k), table_id_(id) {}
  Kind kind_;
  uint64_t table_id_;
};

}  // namespace tolv
