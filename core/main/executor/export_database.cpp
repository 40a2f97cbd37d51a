/*
 * Turns a copy of the catalog into scripts and data files that can be replayed.
 * run_export_database copies the entries under the catalog mutex, removes the full-text index
 * tables from the copy, and builds every script from what remains. The list from export_tables
 * drives both the COPY statements and the data files, so their names and order agree. write_data
 * then queries one table at a time through the connection, and the first failure ends the export.
 */
#include "core/main/executor/export_database.h"

#include <arrow/api.h>
#include <fmt/format.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "core/binder/schema/fts_tables.h"
#include "core/common/columnar/arrow_status.h"
#include "core/common/file/durable_file.h"
#include "core/formats/csv/csv_value_text.h"
#include "core/formats/parquet/parquet_writer.h"
#include "core/main/executor/csv_result_writer.h"
#include "core/main/database/output_path.h"
#include "core/processor/value_column.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> write_script(const fs::path& dir, const char* name, const std::string& text) {
  const std::string path = (dir / name).string();
  auto written = replace_file_durably(path, path + ".tmp", text);
  if (!written) return std::unexpected(fmt::format("Cannot write {}: {}", name, written.error().io.message));
  return {};
}

// The pointer points into `entries` and holds only while that vector is unchanged. Null when no
// node table has the id.
const NodeTableEntry* node_by_id(const std::vector<CatalogEntry>& entries, uint64_t id) {
  for (const CatalogEntry& e : entries) {
    if (const auto* node = e.get_if<NodeTableEntry>(); node && node->table_id == id) return node;
  }
  return nullptr;
}

// Looks at entries of every kind. An id without an entry gives its digits, so 7 becomes the text
// "7" and building the script does not stop.
std::string name_of(const std::vector<CatalogEntry>& entries, uint64_t id) {
  for (const CatalogEntry& e : entries) {
    if (e.id() == id) return e.name();
  }
  return std::to_string(id);
}

std::string key_of(const NodeTableEntry* node) {
  // The index is compared with the column count before use. An index past the end gives an empty
  // key here, and schema_text then writes no PRIMARY KEY line for such a table.
  if (node == nullptr || node->primary_key_column >= node->columns.size()) return "";
  return node->columns[node->primary_key_column].name;
}

// `names` and `types` run parallel to the columns the query returns: position i describes the same
// column in all three, so a column added to one must be added to the others.
struct ExportTable {
  std::string name;
  std::string query;
  std::vector<std::string> names;  // the data file's column names
  std::vector<LogicalType> types;  // their declared types (Any for the endpoint keys)
};

// Node tables come before rel tables, and copy.cypher keeps that order: a rel row refers to its
// end nodes by key, so the nodes have to be loaded first.
std::vector<ExportTable> export_tables(const std::vector<CatalogEntry>& entries) {
  std::vector<ExportTable> tables;
  for (const CatalogEntry& e : entries) {
    const auto* node = e.get_if<NodeTableEntry>();
    if (node == nullptr) continue;
    ExportTable t{node->name, fmt::format("MATCH (n:{}) RETURN ", node->name), {}, {}};
    for (size_t i = 0; i < node->columns.size(); ++i) {
      // For a table Person with columns id and name this gives MATCH (n:Person) RETURN n.id,
      // n.name.
      t.query += fmt::format("{}n.{}", i ? ", " : "", node->columns[i].name);
      t.names.push_back(node->columns[i].name);
      t.types.push_back(node->columns[i].logical_type);
    }
    tables.push_back(std::move(t));
  }
  for (const CatalogEntry& e : entries) {
    const auto* rel = e.get_if<RelTableEntry>();
    if (rel == nullptr) continue;
    // COPY FROM of a rel table reads the endpoint keys first.
    const std::string from_key = key_of(node_by_id(entries, rel->src_table_id));
    const std::string to_key = key_of(node_by_id(entries, rel->dst_table_id));
    // A rel table Knows with one property since, between tables keyed by id, returns a.id, b.id
    // and r.since, under the file names from, to and since. The type Any keeps the endpoint keys
    // out of the text conversion for Parquet, which acts on Interval and Union only.
    ExportTable t{rel->name,
                  fmt::format("MATCH (a)-[r:{}]->(b) RETURN a.{} AS `from`, b.{} AS `to`", rel->name, from_key, to_key),
                  {"from", "to"},
                  {LogicalType::Any, LogicalType::Any}};
    for (const CatalogColumn& c : rel->columns) {
      t.query += fmt::format(", r.{}", c.name);
      t.names.push_back(c.name);
      t.types.push_back(c.logical_type);
    }
    tables.push_back(std::move(t));
  }
  return tables;
}

// A nested column is declared with the element types it was made with;
// catalogs written before they were kept give the code's text.
std::string column_type_of(const CatalogColumn& c) {
  return c.declared_type ? *c.declared_type : export_type_text(c.logical_type);
}

std::string schema_text(const std::vector<CatalogEntry>& entries) {
  std::string out;
  for (const CatalogEntry& e : entries) {
    const auto* seq = e.get_if<SequenceEntry>();
    if (seq == nullptr) continue;
    out += fmt::format("CREATE SEQUENCE {} START {} INCREMENT {} MINVALUE {} MAXVALUE {} {};\n\n", seq->name,
                       seq->curr_val, seq->increment, seq->min_value, seq->max_value, seq->cycle ? "CYCLE" : "NO CYCLE");
  }
  for (const CatalogEntry& e : entries) {
    const auto* node = e.get_if<NodeTableEntry>();
    if (node == nullptr) continue;
    // Lines are gathered first and joined afterwards, so commas stand only between them whether or
    // not a PRIMARY KEY line follows the columns.
    std::vector<std::string> lines;
    for (const CatalogColumn& c : node->columns) {
      lines.push_back(fmt::format("  {} {}", c.name, column_type_of(c)));
    }
    if (node->primary_key_column < node->columns.size()) {
      lines.push_back(fmt::format("  PRIMARY KEY ({})", node->columns[node->primary_key_column].name));
    }
    out += fmt::format("CREATE NODE TABLE {} (\n{}\n);\n\n", node->name, fmt::join(lines, ",\n"));
  }
  for (const CatalogEntry& e : entries) {
    const auto* rel = e.get_if<RelTableEntry>();
    if (rel == nullptr) continue;
    out += fmt::format("CREATE REL TABLE {} (FROM {} TO {}", rel->name, name_of(entries, rel->src_table_id),
                       name_of(entries, rel->dst_table_id));
    // Each property brings its own leading comma, so a table without properties ends as (FROM A TO
    // B).
    for (const CatalogColumn& c : rel->columns) out += fmt::format(", {} {}", c.name, column_type_of(c));
    out += ");\n\n";
  }
  return out;
}

// Leaves out the tables that hold the full-text indexes.
void drop_fts_tables(std::vector<CatalogEntry>& entries, const std::vector<FtsIndexEntry>& fts_indexes) {
  std::set<std::string, std::less<>> internal;
  for (const FtsIndexEntry& index : fts_indexes) {
    binder::FtsTableNames names = binder::fts_table_names(index.name);
    internal.insert(std::move(names.docs));
    internal.insert(std::move(names.terms));
    internal.insert(std::move(names.postings));
  }
  // The kind is tested as well as the name, so an entry of another kind that shares a name with an
  // index table stays. Erasing moves the remaining entries, so this has to run before anything
  // points into the vector.
  std::erase_if(entries, [&](const CatalogEntry& e) {
    return (e.get_if<NodeTableEntry>() != nullptr || e.get_if<RelTableEntry>() != nullptr) &&
           internal.contains(e.name());
  });
}

// The statements that make the indexes again once the rows are in: each
// full-text index (by name), then each vector index (by id).
std::string index_text(const std::vector<CatalogEntry>& entries, const std::vector<FtsIndexEntry>& fts_indexes) {
  std::string out;
  for (const FtsIndexEntry& index : fts_indexes) {
    out += fmt::format("CREATE FTS INDEX {} ON ({}.{});\n", index.name, index.table_name, index.column_name);
  }
  for (const CatalogEntry& e : entries) {
    const auto* index = e.get_if<VectorIndexEntry>();
    if (index == nullptr) continue;
    out += fmt::format("CREATE VECTOR INDEX {} ON ({}.{}) WITH (metric = {}, dims = {});\n", index->name,
                       index->table_name, index->column_name, index->metric, index->dimensions);
  }
  return out;
}

// The data file as copy.cypher names it: relative to the export folder
// (IMPORT reads it from there, wherever the folder has been moved), as a
// single-quoted literal.
std::string copy_path(const std::string& file) {
  std::string text = "'";
  for (const char c : file) {
    // The file O'Neil.csv becomes 'O\'Neil.csv'.
    if (c == '\\' || c == '\'') text += '\\';
    text += c;
  }
  text += '\'';
  return text;
}

// Parquet has no type for an interval with months or days, nor for a
// union: those columns are written as their CSV text, which the Parquet
// reader reads back into such columns.
void as_text_where_parquet_cannot_hold(std::vector<DataChunk>& chunks, const std::vector<LogicalType>& types) {
  for (DataChunk& chunk : chunks) {
    bool changed = false;
    std::vector<std::shared_ptr<arrow::Array>> arrays = chunk.columns();
    std::vector<PhysicalType> physical = chunk.column_types();
    // Bounded by both lengths, so columns without a declared type in `types` are left as they are.
    for (size_t c = 0; c < chunk.num_columns() && c < types.size(); ++c) {
      if (types[c] != LogicalType::Interval && types[c] != LogicalType::Union) continue;
      std::vector<Value> texts;
      texts.reserve(chunk.num_rows());
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        std::optional<Value> cell = chunk.get_value(c, r);
        texts.push_back(cell && !cell->is_null() ? Value::string(csv_value_text(*cell)) : Value::null());
      }
      processor::Column column = processor::values_to_column(texts);
      // `texts` holds only strings and Nulls, so another array type means there was no string to
      // take the type from, as in a chunk where the column is Null throughout. A string array of
      // Nulls replaces it, so that the column has the same type in every chunk.
      if (column.array->type_id() != arrow::Type::STRING) {
        column.array = value_or_throw(arrow::MakeArrayOfNull(arrow::utf8(), static_cast<int64_t>(chunk.num_rows())));
        column.type = PhysicalType::String;
      }
      arrays[c] = std::move(column.array);
      physical[c] = column.type;
      changed = true;
    }
    if (!changed) continue;
    DataChunk text_chunk(std::move(arrays), std::move(physical));
    // The rebuilt chunk is made from arrays and types alone, so the field names have to be carried
    // over separately.
    text_chunk.set_field_names(chunk.field_names());
    chunk = std::move(text_chunk);
  }
}

std::expected<void, std::string> write_data(EngineConnection& connection, const ExportTable& table,
                                            const fs::path& dir, bool parquet) {
  auto result = connection.query(table.query);
  if (!result) return std::unexpected(std::move(result.error()));
  const std::string path = (dir / fmt::format("{}.{}", table.name, parquet ? "parquet" : "csv")).string();
  if (parquet) {
    // Has to run before the types are read below, because it turns the affected columns into
    // strings. The first chunk's types are then passed for the whole file, which works only if all
    // chunks agree; with no chunk at all, no types are passed.
    as_text_where_parquet_cannot_hold(result->chunks, table.types);
    std::optional<std::vector<PhysicalType>> types;
    if (!result->chunks.empty()) types = result->chunks.front().column_types();
    if (auto written = write_parquet_file(path, result->chunks, table.names, types); !written) {
      return std::unexpected(fmt::format("Parquet export error for '{}': {}", table.name, written.error().to_string()));
    }
    return {};
  }
  CsvResultWriter writer;
  // Writing the header first sets the writer's width to the number of expected names, so a result
  // with more or fewer columns fails instead of being saved.
  if (auto header = writer.write_record(table.names); !header) return header;
  if (auto rows = writer.write_chunks(result->chunks); !rows) return rows;
  return writer.save(path);
}

}  // namespace

std::string export_type_text(LogicalType type) {
  switch (type) {
    case LogicalType::Serial: return "SERIAL";
    case LogicalType::Bool: return "BOOL";
    case LogicalType::Int64: return "INT64";
    case LogicalType::Int32: return "INT32";
    case LogicalType::Int16: return "INT16";
    case LogicalType::Int8: return "INT8";
    case LogicalType::UInt64: return "UINT64";
    case LogicalType::UInt32: return "UINT32";
    case LogicalType::UInt16: return "UINT16";
    case LogicalType::UInt8: return "UINT8";
    case LogicalType::Double: return "DOUBLE";
    case LogicalType::Float: return "FLOAT";
    case LogicalType::Date: return "DATE";
    case LogicalType::Timestamp: return "TIMESTAMP";
    case LogicalType::TimestampSec: return "TIMESTAMP_SEC";
    case LogicalType::TimestampMs: return "TIMESTAMP_MS";
    case LogicalType::TimestampNs: return "TIMESTAMP_NS";
    case LogicalType::TimestampTz: return "TIMESTAMP_TZ";
    case LogicalType::Interval: return "INTERVAL";
    case LogicalType::UInt128: return "UINT128";
    case LogicalType::Json: return "JSON";
    case LogicalType::Time: return "TIME";
    case LogicalType::String: return "STRING";
    case LogicalType::Blob: return "BLOB";
    case LogicalType::List: return "FLOAT[]";
    default: return std::string(logical_type_name(type));
  }
}

std::expected<std::string, std::string> run_export_database(EngineConnection& connection,
                                                            const binder::BoundStatement::ExportDatabase& settings) {
  // The path is checked before the directory is created, so a refused path leaves nothing on disk.
  if (auto allowed = check_output_path(settings.file_path); !allowed) return std::unexpected(std::move(allowed.error()));
  const fs::path dir(settings.file_path);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The error code is tested, not the return value: create_directories returns false without an
  // error when the directory already exists, and exporting into an existing folder is allowed.
  if (ec) {
    return std::unexpected(fmt::format("Cannot create export directory '{}': {}", settings.file_path, ec.message()));
  }
  std::vector<CatalogEntry> entries;
  std::vector<FtsIndexEntry> fts_indexes;
  {
    // The block ends the lock once the copies are made, so the file writes and MATCH queries below
    // run without holding the catalog mutex. Later catalog changes do not reach the scripts.
    SharedCatalog& shared = *connection.database()->catalog();
    std::lock_guard lock(shared.mutex);
    for (const auto& [id, entry] : shared.catalog.entries()) entries.push_back(entry);  // ids ascending
    for (const auto& [name, index] : shared.catalog.fts_indexes()) fts_indexes.push_back(index);
  }
  // A full-text index is made again from its table's rows, after the data:
  // its own tables, loaded as plain tables, would answer searches without
  // following later writes.
  drop_fts_tables(entries, fts_indexes);
  if (auto written = write_script(dir, "schema.cypher", schema_text(entries)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (auto written = write_script(dir, "index.cypher", index_text(entries, fts_indexes)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  const std::string done = fmt::format("Database exported to '{}'", settings.file_path);
  // A schema-only export ends with schema.cypher and index.cypher; it writes no copy.cypher and
  // runs no query.
  if (settings.schema_only) return done;

  // Any file type other than "parquet" is written as CSV.
  const bool parquet = settings.file_type == "parquet";
  const std::vector<ExportTable> tables = export_tables(entries);
  std::string copy;
  for (const ExportTable& t : tables) {
    // For Person as CSV the line is COPY Person FROM 'Person.csv'; and the name must match the one
    // write_data builds from the same table name and extension.
    copy += fmt::format("COPY {} FROM {};\n", t.name, copy_path(fmt::format("{}.{}", t.name, parquet ? "parquet" : "csv")));
  }
  if (auto written = write_script(dir, "copy.cypher", copy); !written) return std::unexpected(std::move(written.error()));
  // copy.cypher is already on disk by now, so the files it names are complete only once this loop
  // has finished without an error.
  for (const ExportTable& t : tables) {
    if (auto written = write_data(connection, t, dir, parquet); !written) return std::unexpected(std::move(written.error()));
  }
  return done;
}

}  // namespace tolv
