// Version and settings table functions.
//
//   db_version()            ["0.1.14"]
//   storage_version()       ["1"]
//   catalog_version()       [the catalog's version (Int64)], read under the
//                           catalog mutex
//   current_setting(name)   [name, value] for the six settings below (name
//                           matched after full lower-casing, shown as in
//                           this list); [the argument as written, "UNKNOWN"]
//                           for any other name. A missing or non-text
//                           argument is taken as the empty name, so the call
//                           never fails.
//     read_only             "true"/"false"
//     buffer_pool_size      unsigned decimal
//     max_num_threads       unsigned decimal
//     checkpoint_threshold  signed decimal ("-1" at open)
//     concurrent_writes     "true"/"false" (the transaction manager's flag)
//     spill_threshold       the threshold spilling uses now, also when no
//                           spiller exists
// Arguments of the functions that take none are ignored.
#pragma once

#include <memory>

#include "core/main/database/engine_database.h"
#include "core/main/table_functions/builtin_table_function.h"

namespace tolv {

inline constexpr std::string_view kDbVersion = "0.1.14";
inline constexpr std::string_view kStorageVersion = "1";

std::shared_ptr<const BuiltinTableFunction> make_db_version();
std::shared_ptr<const BuiltinTableFunction> make_storage_version();
std::shared_ptr<const BuiltinTableFunction> make_catalog_version(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_current_setting(std::shared_ptr<EngineDatabase> database);

}  // namespace tolv
