// Extension and warning table functions. Arguments are ignored.
//
//   show_loaded_extensions()    [name] per registered extension, in
//                               registration order, loaded or not; read
//                               under the database's extensions mutex
//   show_official_extensions()  [name, description], 14 fixed rows; json,
//                               fts and vector first
//   clear_warnings()            ["Warnings cleared"]
//   show_warnings()             no rows (the engine keeps no warnings)
// None of them fails.
#pragma once

#include <memory>

#include "core/main/database/engine_database.h"
#include "core/main/table_functions/builtin_table_function.h"

namespace tolv {

std::shared_ptr<const BuiltinTableFunction> make_show_loaded_extensions(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_show_official_extensions();
std::shared_ptr<const BuiltinTableFunction> make_clear_warnings();
std::shared_ptr<const BuiltinTableFunction> make_show_warnings();

}  // namespace tolv
