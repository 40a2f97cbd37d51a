// Statement: the parsed form of one statement, a closed union of 33
// variants.  The alternative index is the variant's number, which the
// binder's dispatch follows.  A Statement owns every part of its payload and
// refers neither to the statement text nor to the grammar's pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/statement_kinds.h"
#include "core/parser/ast/box.h"
#include "core/parser/ast/clause.h"
#include "core/parser/ast/expression.h"

namespace tolv::ast {

enum class ExplainType : std::uint8_t { PhysicalPlan, LogicalPlan, Profile };
enum class TransactionKind : std::uint8_t { Begin, Commit, Rollback, Checkpoint };
using tolv::ExtensionAction;
enum class CopyFormat : std::uint8_t { Csv, Parquet };

std::string_view explain_type_name(ExplainType t);
std::string_view transaction_kind_name(TransactionKind k);
std::string_view extension_action_name(ExtensionAction a);
std::string_view copy_format_name(CopyFormat f);

// Option name -> option value text.  Unordered: read options by name.
using OptionMap = std::unordered_map<std::string, std::string>;

// One column of CREATE NODE/REL TABLE, as written.
struct ColumnDefinition {
  std::string name;
  std::string type_name;  // the type text exactly as written
  std::optional<std::string> compression;
  void fmt_debug(std::string& out) const;
};

// The action of ALTER TABLE.
struct AlterAction {
  struct AddColumn {
    std::string name;
    std::string type_name;
  };
  struct DropColumn {
    std::string name;
  };
  struct RenameColumn {
    std::string old_name;
    std::string new_name;
  };
  struct RenameTable {
    std::string new_name;
  };
  using Kind = std::variant<AddColumn, DropColumn, RenameColumn, RenameTable>;
  Kind kind;

  template <typename T>
  const T* as() const { return std::get_if<T>(&kind); }

  // AddColumn { name: "email", type_name: "STRING" }, ...
  void fmt_debug(std::string& out) const;
};

struct Statement {
  struct Query {
    std::vector<Clause> clauses;
  };
  struct CreateNodeTable {
    std::string name;
    std::vector<ColumnDefinition> columns;
    std::string primary_key;  // empty when no PRIMARY KEY is written
  };
  struct CreateRelTable {
    std::string name;
    std::string from;
    std::string to;
    std::vector<ColumnDefinition> columns;
  };
  struct DropTable {
    std::string name;
  };
  struct CopyFrom {
    std::string table_name;
    std::string file_path;
    OptionMap options;  // names "header", "delim", "escape", "quote"
  };
  struct CopyTo {
    std::vector<Clause> query;
    std::string file_path;
    CopyFormat format = CopyFormat::Csv;
    bool header = false;
  };
  struct AlterTable {
    std::string table_name;
    AlterAction action;
  };
  struct CreateVectorIndex {
    std::string index_name;
    std::string table_name;
    std::string column_name;
    std::string metric;
    std::uint64_t dimensions = 0;
  };
  struct CreateIndex {
    std::string index_type;  // "ART" or "HASH"
    std::string index_name;
    std::string table_name;
    std::string column_name;
  };
  struct DropIndex {
    std::string index_name;
    std::string table_name;
  };
  struct Union {
    std::vector<Clause> left;
    std::vector<Clause> right;
    bool all = false;
  };
  struct Merge {
    MergeStatement merge;
  };
  struct Call {
    std::string function_name;
    std::vector<Expression> args;
  };
  struct CreateDml {
    std::vector<Pattern> patterns;
  };
  struct Explain {
    Box<Statement> inner;
    ExplainType explain_type;
  };
  struct CreateSequence {
    std::string name;
    bool if_not_exists = false;
    bool or_replace = false;
    std::optional<std::int64_t> start_with;
    std::optional<std::int64_t> increment;
    std::optional<std::int64_t> min_value;
    std::optional<std::int64_t> max_value;
    std::optional<bool> cycle;
  };
  struct DropSequence {
    std::string name;
    bool if_exists = false;
  };
  struct CreateMacro {
    std::string name;
    std::vector<std::string> positional_args;
    std::vector<std::pair<std::string, Expression>> default_args;
    Box<Expression> expression;
  };
  struct ExportDatabase {
    std::string path;
    OptionMap options;  // names upper-cased
  };
  struct ImportDatabase {
    std::string path;
    OptionMap options;  // names upper-cased
  };
  struct Analyze {
    std::optional<std::string> table_name;  // absent: all tables
  };
  struct CreateFtsIndex {
    std::string index_name;
    std::string table_name;
    std::string column_name;
    bool if_not_exists = false;
  };
  struct Transaction {
    TransactionKind kind;
  };
  struct Extension {
    std::string extension_name;
    ExtensionAction action;
  };
  struct AttachDatabase {
    std::string path;
    std::string alias;
    OptionMap options;  // names as written
  };
  struct DetachDatabase {
    std::string alias;
  };
  struct UseDatabase {
    std::string alias;
  };
  struct LoadFrom {
    std::string path;
    OptionMap options;  // names as written
  };
  struct CreateType {
    std::string name;
    std::string type_name;
  };
  struct CommentOnTable {
    std::string table_name;
    std::string comment;
  };
  struct CreateGraph {
    std::string name;
  };
  struct UseGraph {
    std::string name;
  };
  struct DropGraph {
    std::string name;
  };

  using Kind = std::variant<Query, CreateNodeTable, CreateRelTable, DropTable, CopyFrom, CopyTo, AlterTable,
                            CreateVectorIndex, CreateIndex, DropIndex, Union, Merge, Call, CreateDml, Explain,
                            CreateSequence, DropSequence, CreateMacro, ExportDatabase, ImportDatabase, Analyze,
                            CreateFtsIndex, Transaction, Extension, AttachDatabase, DetachDatabase, UseDatabase,
                            LoadFrom, CreateType, CommentOnTable, CreateGraph, UseGraph, DropGraph>;
  Kind kind;

  template <typename T>
  const T* as() const { return std::get_if<T>(&kind); }
  template <typename T>
  T* as() { return std::get_if<T>(&kind); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(kind); }

  // The variant's name and its payload in struct form, e.g.
  // DropTable { name: "Person" }; option maps are listed sorted by name so
  // the text is stable.  Used by tests and diagnostics.
  void fmt_debug(std::string& out) const;
  std::string debug_string() const;
};

static_assert(std::variant_size_v<Statement::Kind> == 33);

}  // namespace tolv::ast
