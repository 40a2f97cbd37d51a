// Loading and persisting `catalog.json` in a database directory.
//
// `persist_catalog` replaces the file whole after every statement the
// statement executor handles: it serialises the catalog under the catalog
// mutex, writes the sibling "catalog.json.tmp", syncs it, renames it over
// "catalog.json" and syncs the directory, so a crash leaves either the old
// or the new document, never an empty or partial one. `load_catalog` reads
// the file once at open. The in-memory database (path exactly ":memory:")
// never reads or writes the file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/catalog/catalog.h"

namespace tolv {

inline constexpr std::string_view kInMemoryPath = ":memory:";
inline constexpr std::string_view kCatalogFileName = "catalog.json";
// The largest `catalog.json` that `load_catalog` reads (256 MiB): far above
// any real schema, low enough that a damaged or hostile file cannot
// exhaust memory.
inline constexpr uint64_t kMaxCatalogBytes = uint64_t{256} << 20;

// Writes the catalog of the database at `db_path`. Takes `shared.mutex`
// (the caller must not hold it) from before serialising until after the
// rename, so two writes never interleave on the one temporary path.
// Failure texts:
//   "Failed to persist catalog: invalid operation: failed to write catalog
//    to {temp path}: {system error}"
//   "Failed to persist catalog: invalid operation: failed to rename catalog
//    to {catalog.json path}: {system error}"
//   "Failed to persist catalog: invalid operation: failed to sync catalog
//    directory {directory}: {system error}"  (the new file is in place but
//    its rename may not survive a power loss)
// After a failure the in-memory catalog is unchanged; a failed write or
// rename leaves the previous `catalog.json` as it was.
std::expected<void, std::string> persist_catalog(std::string_view db_path, SharedCatalog& shared);

// The catalog of the database at `db_path`: the empty catalog for
// ":memory:" or when no `catalog.json` exists; otherwise the file's
// document. Only a regular file (or a symbolic link to one) is read, and
// at most kMaxCatalogBytes of it. Failure texts:
//   "Failed to load persisted catalog: invalid operation: failed to read
//    catalog from {path}: {system error}"  (also when whether the file
//    exists cannot be determined)
//   "... failed to read catalog from {path}: not a regular file"  (a FIFO,
//    a device, a socket)
//   "... failed to read catalog from {path}: file of {n} bytes is larger
//    than the limit of 268435456 bytes"
//   "Failed to load persisted catalog: invalid operation: catalog
//    deserialization failed: {reader's description} at line {} column {}"
std::expected<Catalog, std::string> load_catalog(std::string_view db_path);

}  // namespace tolv
