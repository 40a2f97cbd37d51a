// `CatalogRequest` and `CatalogRequestHandler`: how plan operators ask the
// connection layer for work that needs the catalog's persistence or a
// connection of its own (sequence DDL, EXPORT and IMPORT DATABASE). The
// processor builds requests and calls the handler; the connection layer
// supplies the handler (core/main/executor/catalog_requests.h).
//
// SchemaChange carries a table or index schema statement (CREATE NODE/REL
// TABLE, DROP TABLE, ALTER TABLE, CREATE INDEX, DROP INDEX, CREATE VECTOR
// INDEX) in its bound form; the handler runs the statement executor's own
// schema step for it, so the catalog and the storage change together.
//
// Thread safety: a handler is immutable once built; calls may come from any
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "core/binder/bound_statement.h"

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
  struct SchemaChange {
    binder::BoundStatement statement;
  };
  std::variant<CreateSequence, DropSequence, ExportDatabase, ImportDatabase, SchemaChange> kind;
};

// A request's message text, or its error text.
using CatalogRequestResult = std::expected<std::string, std::string>;

class CatalogRequestHandler {
 public:
  using Function = std::function<CatalogRequestResult(const CatalogRequest&)>;

  explicit CatalogRequestHandler(Function function) : function_(std::move(function)) {}

  CatalogRequestResult operator()(const CatalogRequest& request) const { return function_(request); }

 private:
  Function function_;
};

}  // namespace tolv::processor
