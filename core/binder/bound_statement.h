// BoundStatement: the checked form of one statement, a closed union of 33
// kinds. The refusal of schema statements inside a transaction, the writer
// check, the planner and the statement executor select kinds by their
// types (`is`, `is_any`, std::visit), never by their position in the union.
//
// Binding only checks: it never changes the catalog. A schema statement's
// payload carries everything execution needs to make the change itself
// (columns with parsed types, resolved ids, macro texts), and execution
// re-checks it under the catalog mutex, since the catalog may have changed
// between binding and execution.
//
// A BoundStatement owns all its parts; copying copies them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/binder/bound_clause.h"
#include "core/catalog/catalog_entry.h"
#include "core/common/types.h"
#include "core/parser/ast/box.h"
#include "core/parser/ast/statement.h"

namespace tolv::binder {

struct BoundStatement {
  using Query = BoundQuery;
  // The arguments are bound over a scope of their own variables (a CALL
  // reads no rows, so such a variable computes to Null, as any argument the
  // evaluator cannot compute does).
  struct StandaloneCall {
    std::string function_name;
    std::vector<BoundExprHandle> args;
  };
  struct CreateNodeTable {
    std::string name;
    std::vector<CatalogColumn> columns;
    std::string primary_key;
  };
  struct CreateRelTable {
    std::string name;
    std::string from;
    std::string to;
    std::vector<CatalogColumn> columns;
    std::uint64_t src_table_id = 0;
    std::uint64_t dst_table_id = 0;
  };
  struct DropTable {
    std::string name;
  };
  struct CopyFrom {
    std::string table_name;
    std::string file_path;
    std::vector<CatalogColumn> columns;  // the target's columns at binding
    ast::OptionMap options;
    std::uint64_t table_id = 0;
  };
  struct CopyTo {
    std::string file_path;
    BoundQuery query;
    ast::CopyFormat format = ast::CopyFormat::Csv;
    bool header = false;
  };
  struct AlterTable {
    std::string table_name;
    ast::AlterAction action;
    // ADD COLUMN: the column to append, its type parsed.
    std::optional<CatalogColumn> new_column;
  };
  struct CreateVectorIndex {
    std::string index_name;
    std::string table_name;
    std::string column_name;
    std::string metric;  // as written
    std::uint64_t dimensions = 0;
  };
  struct CreateIndex {
    IndexType index_type = IndexType::Hash;
    std::string index_name;
    std::string table_name;
    std::string column_name;
  };
  struct DropIndex {
    std::string index_name;
    std::string table_name;
  };
  struct Union {
    ast::Box<BoundQuery> left;
    ast::Box<BoundQuery> right;
    bool all = false;
  };
  struct Merge {
    BoundMerge merge;
  };
  struct CreateDml {
    std::vector<BoundWritePattern> patterns;
  };
  struct Explain {
    ast::Box<BoundStatement> inner;
    ast::ExplainType explain_type;
  };
  struct CreateSequence {
    std::string name;
    std::int64_t start_with = 0;
    std::int64_t increment = 0;
    std::int64_t min_value = 0;
    std::int64_t max_value = 0;
    bool if_not_exists = false;
    bool or_replace = false;
    bool cycle = false;
  };
  using DropSequence = ast::Statement::DropSequence;
  struct CreateMacro {
    std::string name;
    std::vector<std::string> positional_args;
    std::vector<std::pair<std::string, std::string>> default_args;  // (name, debug text)
    std::string expression;                                          // debug text
  };
  struct ExportDatabase {
    std::string file_path;
    std::string file_type;  // "csv" or "parquet"
    ast::OptionMap options;
    bool schema_only = false;
  };
  struct ImportDatabase {
    std::string file_path;    // as written
    std::string query;        // the schema (and copy) statements
    std::string index_query;  // the index statements, possibly empty
  };
  struct CreateFtsIndex {
    std::string index_name;
    std::string table_name;
    std::string column_name;
    std::string docs_table;
    std::string terms_table;
    std::string posting_table;
    bool if_not_exists = false;
  };
  struct Analyze {
    std::vector<std::uint64_t> table_ids;
    std::optional<std::string> table_name;
  };
  using Transaction = ast::Statement::Transaction;
  using Extension = ast::Statement::Extension;
  using AttachDatabase = ast::Statement::AttachDatabase;
  using DetachDatabase = ast::Statement::DetachDatabase;
  using UseDatabase = ast::Statement::UseDatabase;
  using LoadFrom = ast::Statement::LoadFrom;
  struct CreateType {
    std::string name;
    std::string type_name;  // as written
  };
  using CommentOnTable = ast::Statement::CommentOnTable;
  using CreateGraph = ast::Statement::CreateGraph;
  using UseGraph = ast::Statement::UseGraph;
  using DropGraph = ast::Statement::DropGraph;

  using Kind = std::variant<Query, StandaloneCall, CreateNodeTable, CreateRelTable, DropTable, CopyFrom, CopyTo,
                            AlterTable, CreateVectorIndex, CreateIndex, DropIndex, Union, Merge, CreateDml, Explain,
                            CreateSequence, DropSequence, CreateMacro, ExportDatabase, ImportDatabase,
                            CreateFtsIndex, Analyze, Transaction, Extension, AttachDatabase, DetachDatabase,
                            UseDatabase, LoadFrom, CreateType, CommentOnTable, CreateGraph, UseGraph, DropGraph>;
  Kind kind;

  template <typename T>
  const T* as() const { return std::get_if<T>(&kind); }
  template <typename T>
  T* as() { return std::get_if<T>(&kind); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(kind); }
  // Whether the statement is of one of `Kinds`.
  template <typename... Kinds>
  bool is_any() const { return (is<Kinds>() || ...); }
};

static_assert(std::variant_size_v<BoundStatement::Kind> == 33);

}  // namespace tolv::binder
