// Table functions that report on the storage. Each returns exactly one row;
// arguments other than stats_info's are ignored.
//
//   stats_info(table)          [table, row count (Int64), estimated size]:
//                              the row count ANALYZE recorded (0 when never
//                              analysed), the size text of row count x 256
//                              bytes (`estimated_size_text`). The name is
//                              matched exactly; errors (Execution): the
//                              argument texts, "Table '{}' not found".
//   storage_info()             [directory (invalid UTF-8 replaced by
//                              U+FFFD), page size, 0, 0]. The third value is
//                              the page allocator's figure, which this
//                              storage does not keep: it is 0, its value at
//                              open.
//   bm_info()                  ["buffer_pool", page size x cached frames,
//                              page size x (dirty + pinned frames), pinned
//                              frames] from the page cache's counters
//   file_info(), disk_size_info()
//                              [total bytes, data pages, log bytes] as
//                              `StorageManager::disk_size` counts them
//   free_space_info()          [0, 0] (0 and the allocator figure)
//   show_attached_databases()  ["main", "local"]
// Products wrap in 64 bits. The services' row-count source is read while
// the catalog mutex is held (catalog first, statistics second).
#pragma once

#include <memory>

#include "core/main/database/engine_database.h"
#include "core/main/table_functions/builtin_table_function.h"

namespace tolv {

// "{} B" below 1024 bytes, else one decimal of KB, MB or GB ("2.5 KB").
std::string estimated_size_text(uint64_t bytes);

std::shared_ptr<const BuiltinTableFunction> make_stats_info(
    std::shared_ptr<EngineDatabase> database,
    std::function<std::optional<uint64_t>(uint64_t table_id)> analyzed_row_count);
std::shared_ptr<const BuiltinTableFunction> make_storage_info(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_bm_info(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_file_info(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_disk_size_info(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_free_space_info(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_show_attached_databases();

}  // namespace tolv
