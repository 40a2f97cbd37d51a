/*
 * Turns a parsed statement into debug text. Statement::debug_string starts an empty string,
 * fmt_debug visits the statement's variant with a writer, and the overload for the held kind
 * writes its name and fields into that same string through DebugStruct or DebugTuple. Enum fields
 * are first turned into names by the lookup functions at the top, and option maps are first copied
 * into a sorted list, so that equal options give equal text. Nothing here changes the statement.
 */
#include "core/parser/ast/statement.h"

#include <algorithm>
#include <array>

#include "core/common/text/debug_text.h"

namespace tolv::ast {

// The enum's numeric value is the index, so the array must follow the order of ExplainType's
// values; reordering one without the other gives wrong names, and a value past 2 would read
// outside the array.
std::string_view explain_type_name(ExplainType t) {
  static constexpr std::array<std::string_view, 3> kNames = {"PhysicalPlan", "LogicalPlan", "Profile"};
  return kNames[static_cast<std::size_t>(t)];
}

// Indexed by value like explain_type_name: 0 gives Begin and 3 gives Checkpoint, so a fifth kind
// needs a fifth entry here.
std::string_view transaction_kind_name(TransactionKind k) {
  static constexpr std::array<std::string_view, 4> kNames = {"Begin", "Commit", "Rollback", "Checkpoint"};
  return kNames[static_cast<std::size_t>(k)];
}

// Valid for values 0 to 2; 1 gives Load. The returned view points at a string literal and so never
// dangles.
std::string_view extension_action_name(ExtensionAction a) {
  static constexpr std::array<std::string_view, 3> kNames = {"Install", "Load", "Uninstall"};
  return kNames[static_cast<std::size_t>(a)];
}

// Value 0 gives Csv and 1 gives Parquet; CopyTo prints its format through this.
std::string_view copy_format_name(CopyFormat f) {
  static constexpr std::array<std::string_view, 2> kNames = {"Csv", "Parquet"};
  return kNames[static_cast<std::size_t>(f)];
}

namespace {

// The options as a list of (name, value) sorted by name.
std::vector<std::pair<std::string, std::string>> sorted(const OptionMap& options) {
  // Copies the map, so the caller's options stay untouched. Pairs compare by name and then by
  // value: options header and delim are listed with delim first, whatever order the map yields.
  std::vector<std::pair<std::string, std::string>> list(options.begin(), options.end());
  std::sort(list.begin(), list.end());
  return list;
}

// Writes the debug text of one kind of statement.
struct StatementWriter {
  // Borrowed from the caller, so the writer must not outlive the string; fmt_debug creates it for
  // a single std::visit call.
  std::string& out;
  void operator()(const Statement::Query& s) const { DebugStruct(out, "Query").field("clauses", s.clauses).finish(); }
  // Field order in each overload is part of the text, so moving a .field call changes the output
  // for the same statement.
  void operator()(const Statement::CreateNodeTable& s) const {
    DebugStruct(out, "CreateNodeTable")
        .field("name", s.name)
        .field("columns", s.columns)
        .field("primary_key", s.primary_key)
        .finish();
  }
  void operator()(const Statement::CreateRelTable& s) const {
    DebugStruct(out, "CreateRelTable")
        .field("name", s.name)
        .field("from", s.from)
        .field("to", s.to)
        .field("columns", s.columns)
        .finish();
  }
  void operator()(const Statement::DropTable& s) const { DebugStruct(out, "DropTable").field("name", s.name).finish(); }
  void operator()(const Statement::CopyFrom& s) const {
    DebugStruct(out, "CopyFrom")
        .field("table_name", s.table_name)
        .field("file_path", s.file_path)
        .field("options", sorted(s.options))
        .finish();
  }
  // The format is an enum, so it is converted to its name and wrapped in DebugName, unlike the
  // path, which is passed as it is.
  void operator()(const Statement::CopyTo& s) const {
    DebugStruct(out, "CopyTo")
        .field("query", s.query)
        .field("file_path", s.file_path)
        .field("format", DebugName{copy_format_name(s.format)})
        .field("header", s.header)
        .finish();
  }
  void operator()(const Statement::AlterTable& s) const {
    DebugStruct(out, "AlterTable").field("table_name", s.table_name).field("action", s.action).finish();
  }
  void operator()(const Statement::CreateVectorIndex& s) const {
    DebugStruct(out, "CreateVectorIndex")
        .field("index_name", s.index_name)
        .field("table_name", s.table_name)
        .field("column_name", s.column_name)
        .field("metric", s.metric)
        .field("dimensions", s.dimensions)
        .finish();
  }
  void operator()(const Statement::CreateIndex& s) const {
    DebugStruct(out, "CreateIndex")
        .field("index_type", s.index_type)
        .field("index_name", s.index_name)
        .field("table_name", s.table_name)
        .field("column_name", s.column_name)
        .finish();
  }
  void operator()(const Statement::DropIndex& s) const {
    DebugStruct(out, "DropIndex").field("index_name", s.index_name).field("table_name", s.table_name).finish();
  }
  // The operands are printed in order and the all flag last, so swapping left and right changes
  // the text unless they print alike.
  void operator()(const Statement::Union& s) const {
    DebugStruct(out, "Union").field("left", s.left).field("right", s.right).field("all", s.all).finish();
  }
  // The payload is a single unnamed value, so the tuple form Merge(...) is used instead of named
  // fields.
  void operator()(const Statement::Merge& s) const { DebugTuple(out, "Merge").field(s.merge).finish(); }
  void operator()(const Statement::Call& s) const {
    DebugStruct(out, "Call").field("function_name", s.function_name).field("args", s.args).finish();
  }
  void operator()(const Statement::CreateDml& s) const {
    DebugStruct(out, "CreateDml").field("patterns", s.patterns).finish();
  }
  void operator()(const Statement::Explain& s) const {
    DebugStruct(out, "Explain")
        .field("inner", s.inner)
        .field("explain_type", DebugName{explain_type_name(s.explain_type)})
        .finish();
  }
  // All eight fields are written whatever their values, so a sequence declared with few options
  // still shows the rest.
  void operator()(const Statement::CreateSequence& s) const {
    DebugStruct(out, "CreateSequence")
        .field("name", s.name)
        .field("if_not_exists", s.if_not_exists)
        .field("or_replace", s.or_replace)
        .field("start_with", s.start_with)
        .field("increment", s.increment)
        .field("min_value", s.min_value)
        .field("max_value", s.max_value)
        .field("cycle", s.cycle)
        .finish();
  }
  void operator()(const Statement::DropSequence& s) const {
    DebugStruct(out, "DropSequence").field("name", s.name).field("if_exists", s.if_exists).finish();
  }
  void operator()(const Statement::CreateMacro& s) const {
    DebugStruct(out, "CreateMacro")
        .field("name", s.name)
        .field("positional_args", s.positional_args)
        .field("default_args", s.default_args)
        .field("expression", s.expression)
        .finish();
  }
  void operator()(const Statement::ExportDatabase& s) const {
    DebugStruct(out, "ExportDatabase").field("path", s.path).field("options", sorted(s.options)).finish();
  }
  // The fields are the same as for ExportDatabase; only the leading name tells the two texts
  // apart.
  void operator()(const Statement::ImportDatabase& s) const {
    DebugStruct(out, "ImportDatabase").field("path", s.path).field("options", sorted(s.options)).finish();
  }
  void operator()(const Statement::Analyze& s) const {
    DebugStruct(out, "Analyze").field("table_name", s.table_name).finish();
  }
  void operator()(const Statement::CreateFtsIndex& s) const {
    DebugStruct(out, "CreateFtsIndex")
        .field("index_name", s.index_name)
        .field("table_name", s.table_name)
        .field("column_name", s.column_name)
        .field("if_not_exists", s.if_not_exists)
        .finish();
  }
  void operator()(const Statement::Transaction& s) const {
    DebugStruct(out, "Transaction").field("kind", DebugName{transaction_kind_name(s.kind)}).finish();
  }
  void operator()(const Statement::Extension& s) const {
    DebugStruct(out, "Extension")
        .field("extension_name", s.extension_name)
        .field("action", DebugName{extension_action_name(s.action)})
        .finish();
  }
  void operator()(const Statement::AttachDatabase& s) const {
    DebugStruct(out, "AttachDatabase")
        .field("path", s.path)
        .field("alias", s.alias)
        .field("options", sorted(s.options))
        .finish();
  }
  void operator()(const Statement::DetachDatabase& s) const {
    DebugStruct(out, "DetachDatabase").field("alias", s.alias).finish();
  }
  void operator()(const Statement::UseDatabase& s) const {
    DebugStruct(out, "UseDatabase").field("alias", s.alias).finish();
  }
  void operator()(const Statement::LoadFrom& s) const {
    DebugStruct(out, "LoadFrom").field("path", s.path).field("options", sorted(s.options)).finish();
  }
  void operator()(const Statement::CreateType& s) const {
    DebugStruct(out, "CreateType").field("name", s.name).field("type_name", s.type_name).finish();
  }
  void operator()(const Statement::CommentOnTable& s) const {
    DebugStruct(out, "CommentOnTable").field("table_name", s.table_name).field("comment", s.comment).finish();
  }
  void operator()(const Statement::CreateGraph& s) const {
    DebugStruct(out, "CreateGraph").field("name", s.name).finish();
  }
  void operator()(const Statement::UseGraph& s) const { DebugStruct(out, "UseGraph").field("name", s.name).finish(); }
  void operator()(const Statement::DropGraph& s) const { DebugStruct(out, "DropGraph").field("name", s.name).finish(); }
};
}  // namespace

// Compression is written unconditionally, so the field appears in each column's text.
void ColumnDefinition::fmt_debug(std::string& out) const {
  DebugStruct(out, "ColumnDefinition")
      .field("name", name)
      .field("type_name", type_name)
      .field("compression", compression)
      .finish();
}

// No outer AlterAction name is written: the text starts with the held alternative, such as
// AddColumn or RenameTable.
void AlterAction::fmt_debug(std::string& out) const {
  struct Writer {
    std::string& out;
    void operator()(const AddColumn& a) const {
      DebugStruct(out, "AddColumn").field("name", a.name).field("type_name", a.type_name).finish();
    }
    void operator()(const DropColumn& a) const { DebugStruct(out, "DropColumn").field("name", a.name).finish(); }
    void operator()(const RenameColumn& a) const {
      DebugStruct(out, "RenameColumn").field("old_name", a.old_name).field("new_name", a.new_name).finish();
    }
    // Only the new name is held here; the table being altered is printed by the enclosing
    // AlterTable as table_name.
    void operator()(const RenameTable& a) const {
      DebugStruct(out, "RenameTable").field("new_name", a.new_name).finish();
    }
  };
  std::visit(Writer{out}, kind);
}

// StatementWriter has no catch-all overload, so adding a kind to Statement without an overload
// there stops this line from compiling.
void Statement::fmt_debug(std::string& out) const { std::visit(StatementWriter{out}, kind); }

// Uses a fresh string for each call; to put several statements into one text, call fmt_debug on a
// shared string and avoid the temporaries.
std::string Statement::debug_string() const {
  std::string out;
  fmt_debug(out);
  return out;
}

}  // namespace tolv::ast
