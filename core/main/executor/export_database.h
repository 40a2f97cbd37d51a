// EXPORT DATABASE: the schema and rows of every node and rel table into one
// directory, for IMPORT DATABASE to replay.
//
//   schema.cypher  per sequence "CREATE SEQUENCE {} START {curr} INCREMENT
//                  {} MINVALUE {} MAXVALUE {} [NO ]CYCLE;\n\n" (a sequence
//                  continues where it stood, and a SERIAL column's sequence
//                  exists before its table, which then keeps it); per node
//                  table "CREATE NODE TABLE {} (\n  {col} {TYPE},\n...  PRIMARY
//                  KEY ({})\n);\n\n"; per rel table "CREATE REL TABLE {} (FROM
//                  {} TO {}[, {col} {TYPE}...]);\n\n". Sequences first, then
//                  node tables, then rel tables (each by id), so every
//                  statement finds what it names.
//   index.cypher   per full-text index "CREATE FTS INDEX {} ON ({}.{});\n"
//                  (by name), per vector index "CREATE VECTOR INDEX {} ON
//                  ({}.{}) WITH (metric = {}, dims = {});\n" (by id): IMPORT
//                  runs it after the data, so each index is built from the
//                  imported rows and follows later writes. The tables that
//                  hold a full-text index are left out of the other files.
//   copy.cypher    "COPY {} FROM '{table}.{ext}';\n" per data file: the
//                  path relative to the export folder (IMPORT reads it
//                  from there), a quote or backslash escaped.
//   {table}.csv / {table}.parquet
//                  a node table's columns; a rel table's endpoint keys under
//                  the names "from" and "to", then its properties (every
//                  rel table, with or without properties).
// Rows are read by MATCH queries through `EngineConnection::query`. CSV
// files are written as COPY TO writes them (csv_result_writer.h), header
// first; every file replaces its predecessor whole.
//
// Errors: "Cannot create export directory '{}': {}", "Cannot write
// schema.cypher: {}", "Cannot write index.cypher: {}", "Cannot write
// copy.cypher: {}", a MATCH query's error,
// the CSV writer's, "Parquet export error for '{}': {}". Files written
// before a failure stay.
#pragma once

#include <string>

#include "core/binder/bound_statement.h"
#include "core/main/connection/engine_connection.h"

namespace tolv {

std::expected<std::string, std::string> run_export_database(EngineConnection& connection,
                                                            const binder::BoundStatement::ExportDatabase& settings);

// "SERIAL", "INT64", ..., "FLOAT[]" for a list, or the type's own name: the
// declaration of a column whose catalog entry keeps no element types
// (columns that keep them are declared by that text).
std::string export_type_text(LogicalType type);

}  // namespace tolv
