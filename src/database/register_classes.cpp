// The start-up step that registers Database, Connection and QueryResult
// in `tolv`, in that order, ahead of the submodules.
#include "src/binding/module_builder.h"
#include "src/database/database_classes.h"
#include "src/submodules.h"

namespace tolv::module {

void add_database_classes(PyObject* parent) {
  binding::add_class(parent, database::DatabaseType::type());
  binding::add_class(parent, database::ConnectionType::type());
  binding::add_class(parent, database::QueryResultType::type());
}

}  // namespace tolv::module
