// `CatalogRequest` and `CatalogRequestHandler`: how plan operators reach
// the schema catalog. The processor changes no catalog entry itself; an
// operator that needs one changed builds a request and hands it to the
// handler the connection installs in the execution context, which makes
// the catalog change and the storage change together.
//
// Kinds: CreateSequence, DropSequence, ExportDatabase and ImportDatabase,
// the operators of the same names. Table and index schema statements never
// come this way: the statement executor runs them before any plan is made.
//
// The handler answers the reply text or an error text, which the operator
// reports unchanged. Handlers must be callable from any statement thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>

namespace tolv::processor {

struct CatalogRequest {
  struct CreateSequence {
    std::string name;
    int64_t start = 0, increment = 0, minimum = 0, maximum = 0;
    bool if_not_exists = false;
    bool cycle = false;
  };
  struct DropSequence {
    std::string name;
    bool if_exists = false;
  };
  struct ExportDatabase {
    std::string file_path, file_type;
    bool schema_only = false;
  };
  struct ImportDatabase {
    std::string file_path, query, index_query;
  };
  std::variant<CreateSequence, DropSequence, ExportDatabase, ImportDatabase> kind;
};

using CatalogRequestHandler = std::function<std::expected<std::string, std::string>(const CatalogRequest&)>;

}  // namespace tolv::processor
