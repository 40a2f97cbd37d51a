/*
 * Lists extensions and answers the warning calls. The registered extensions are live database
 * state, read under the extensions mutex, while the official list is a constant table compiled in.
 * The two warning functions hold no state and give fixed answers, so clearing has no effect on
 * what is shown. Only the first factory needs a database.
 */
#include "core/main/table_functions/extension_functions.h"

#include <array>
#include <mutex>
#include <utility>

namespace tolv {

namespace {

using Args = std::span<const binder::BoundExprHandle>;
using Rows = std::expected<TableFunctionRows, ExecutionError>;

// The three built in, then optional extensions this engine does not
// contain: remote and cloud file access, links to other databases and
// table formats, embeddings from a language model, graph algorithms.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kOfficialExtensions = {{
    {"json", "JSON functions"},
    {"fts", "Full-Text Search"},
    {"vector", "Vector similarity search"},
    {"remote_fs", "Remote file access over HTTP(S)"},
    {"s3_storage", "Amazon S3 object storage access"},
    {"azure_storage", "Azure Blob Storage access"},
    {"gcs_storage", "Google Cloud Storage access"},
    {"postgres_link", "Query PostgreSQL databases"},
    {"sqlite_link", "Query SQLite databases"},
    {"mysql_link", "Query MySQL databases"},
    {"delta_tables", "Read Delta Lake tables"},
    {"iceberg_tables", "Read Apache Iceberg tables"},
    {"llm_embed", "Text embeddings from a language model"},
    {"graph_algo", "Graph algorithms"},
}};

}  // namespace

std::shared_ptr<const BuiltinTableFunction> make_show_loaded_extensions(std::shared_ptr<EngineDatabase> db) {
  return make_table_function("show_loaded_extensions", [db](Args) -> Rows {
    TableFunctionRows rows;
    // Held for the loop and until the rows are returned, so that no extension is added while the
    // list is walked. Each name goes into a Value that the row owns.
    std::lock_guard lock(db->extensions_mutex());
    for (const auto& extension : db->extensions().extensions()) rows.push_back({Value::string(extension->name())});
    return rows;
  });
}

// Needs no lock or captured pointer, since the table is constant. Rows keep the order of the
// array, so moving an entry there changes the visible output.
std::shared_ptr<const BuiltinTableFunction> make_show_official_extensions() {
  return make_table_function("show_official_extensions", [](Args) -> Rows {
    TableFunctionRows rows;
    rows.reserve(kOfficialExtensions.size());
    for (const auto& [name, description] : kOfficialExtensions) {
      rows.push_back({Value::string(std::string(name)), Value::string(std::string(description))});
    }
    return rows;
  });
}

std::shared_ptr<const BuiltinTableFunction> make_clear_warnings() {
  return make_table_function("clear_warnings",
                             [](Args) -> Rows { return TableFunctionRows{{Value::string("Warnings cleared")}}; });
}

// Succeeds with an empty row set, which is a different answer from an error.
std::shared_ptr<const BuiltinTableFunction> make_show_warnings() {
  return make_table_function("show_warnings", [](Args) -> Rows { return TableFunctionRows{}; });
}

}  // namespace tolv
