// Binding of the schema statements, COPY FROM, EXPORT / IMPORT DATABASE and
// CREATE FTS INDEX: the arms of bind_statement that check a statement
// against the catalog (and, for COPY FROM and IMPORT, the file system).
//
// None of them changes the catalog: each returns the payload execution
// needs to make the change, which execution re-checks under the catalog
// mutex. The texts of every failure are listed with each arm's group:
// bind_table_ddl.cpp, bind_index_ddl.cpp, bind_other_ddl.cpp,
// bind_copy_export.cpp, bind_import.h.
#pragma once

#include <expected>

#include "core/binder/binder_context.h"
#include "core/binder/bound_statement.h"
#include "core/common/errors.h"
#include "core/parser/ast/statement.h"

namespace tolv::binder {

using BindResult = std::expected<BoundStatement, BindError>;
using ast::Statement;

// "Table name cannot be empty", "Table must have at least one column",
// "Unknown type: {}", "Unknown compression type: {}", "Primary key column
// '{}' not found in columns", "Table '{}' already exists".
BindResult bind_schema_statement(BindState& state, Statement::CreateNodeTable s);
// "Table name cannot be empty", "Source table '{}' not found",
// "Destination table '{}' not found", "'{}' is not a node table" (an
// endpoint of another kind), type errors, "Rel table '{}' already exists".
BindResult bind_schema_statement(BindState& state, Statement::CreateRelTable s);
// "Table '{}' not found"; "Cannot drop node table '{}': rel table '{}'
// references it".
BindResult bind_schema_statement(BindState& state, Statement::DropTable s);
// "Table '{}' not found", "Unknown type: {}", "Column '{}' not found in
// table '{}'", "Column '{}' already exists in table '{}'" (names compared
// ignoring ASCII case).
BindResult bind_schema_statement(BindState& state, Statement::AlterTable s);

// "Index name cannot be empty", "Unknown index type '{}'. Use ART or
// HASH", "Table '{}' not found", "Column '{}' not found in table '{}'",
// "Cannot create index on non-PK column '{}'. Only PK columns are
// supported.", and the catalog's refusal of a table that is not a node table.
BindResult bind_schema_statement(BindState& state, Statement::CreateIndex s);
// "Index name cannot be empty" and the catalog's refusals (converted).
BindResult bind_schema_statement(BindState& state, Statement::DropIndex s);
// "Index name cannot be empty", "Metric must be specified (cosine,
// euclidean, l2, or dot)", "Dimensions must be greater than 0",
// "Dimensions must be at most 4294967295", "Table '{}' not found", "Column
// '{}' not found in table '{}'", "Unknown metric '{}'. Supported: cosine,
// euclidean, l2, dot", "Vector index '{}' already exists".
BindResult bind_schema_statement(BindState& state, Statement::CreateVectorIndex s);
// "Table '{}' not found", "Column '{}' not found in table '{}'", "Failed
// to register FTS index: {}" (a registered name without IF NOT EXISTS),
// "Table '{}' already exists" (one of the index's three tables). With IF
// NOT EXISTS and the index registered, binds; execution changes nothing.
BindResult bind_schema_statement(BindState& state, Statement::CreateFtsIndex s);

// "INCREMENT must not be zero", "MINVALUE ({}) cannot be greater than
// MAXVALUE ({})", "START WITH ({}) must be between MINVALUE ({}) and
// MAXVALUE ({})".
BindResult bind_schema_statement(BindState& state, Statement::CreateSequence s);
// No check; the body and defaults become their debug texts.
BindResult bind_schema_statement(BindState& state, Statement::CreateMacro s);
// "Unknown type: {}".
BindResult bind_schema_statement(BindState& state, Statement::CreateType s);
// "Table '{}' not found".
BindResult bind_schema_statement(BindState& state, Statement::CommentOnTable s);
// "Table '{}' not found".
BindResult bind_schema_statement(BindState& state, Statement::Analyze s);

// "Table '{}' not found", "File '{}' not found", "'{}' is not a file",
// "Cannot open file '{}': {}", "Cannot read file '{}': {}", "File '{}' is
// empty, cannot validate header", "Column count mismatch: CSV header has {}
// columns but table '{}' has {} columns".
BindResult bind_schema_statement(BindState& state, Statement::CopyFrom s);
// "Unsupported export format '{}'. Supported: csv, parquet".
BindResult bind_schema_statement(BindState& state, Statement::ExportDatabase s);
// See bind_import.h.
BindResult bind_schema_statement(BindState& state, Statement::ImportDatabase s);

}  // namespace tolv::binder
