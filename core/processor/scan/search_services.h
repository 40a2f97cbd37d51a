// The call points of the full-text and vector components into the scans.
//
// Those components sit above the processor (they read the table registry
// and their own caches), so the processor reaches them through this
// interface, which the database implements and installs in the
// `ExecutionContext` (`search_services`). Without it a full-text scan fails
// with "Full-text search is not available" and a VectorSimilarityScan with
// "Vector search is not available".
//
// Thread safety: implementations are called from statement threads at any
// time and must be safe for concurrent calls.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/common/errors.h"
#include "core/storage/table_registry.h"

namespace tolv::processor {

// The seven texts of a full-text restriction of a node scan.
struct FtsScanRequest {
  std::string index_name;
  std::string query_string;
  std::string docs_table;
  std::string terms_table;
  std::string posting_table;
  std::string table_name;
  std::string column_name;
};

struct VectorScanRequest {
  std::string index_name;
  std::uint64_t index_id = 0;
  std::vector<double> query_vector;
  std::uint64_t top_k = 0;
  std::string table_name;
};

class SearchServices {
 public:
  virtual ~SearchServices() = default;
  // The matching documents: the first chunk's column 0 holds row offsets of
  // `table_name` (Int64), best first. Errors are passed on unchanged.
  virtual std::expected<std::vector<DataChunk>, ExecutionError> score_fts(const FtsScanRequest& request,
                                                                        TableRegistry& registry) const = 0;
  // The nearest nodes, as the vector component shapes them.
  virtual std::expected<std::vector<DataChunk>, ExecutionError> vector_scan(const VectorScanRequest& request,
                                                                          TableRegistry* registry) const = 0;
};

}  // namespace tolv::processor
