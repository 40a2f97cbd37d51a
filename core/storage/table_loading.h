// Loading node and rel tables from their files at open.
//
// For every table of the registry (node tables first, then rel tables, by
// id), the column files and metadata of its column indexes (layout in
// persistence.h) and its overflow file rebuild its rows, and a
// `PersistedTable` record tells later persist passes what the files hold.
// Overflow entries take precedence over the Null their pages hold;
// unreadable values load as Null.
//
// A table without any column file or metadata has never been persisted and
// stays empty. A column index above 0 with neither file was added after the
// last checkpoint and loads as Null. The row count is column 0's value
// count; a column holding fewer values gives Null in the missing rows.
//
// Failures end the load at that table (tables loaded before it stay
// loaded): StorageError::Page "persistence I/O error: {}" for a damaged
// metadata file, for a column file without its metadata, and for column
// index 0 missing while other column files exist. The open then refuses to
// start rather than begin with empty tables that the next write would make
// permanent.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

#include "core/common/errors.h"
#include "core/storage/buffer/buffer_manager.h"
#include "core/storage/persistence.h"
#include "core/storage/table_registry.h"

namespace tolv {

// The number of tables that received at least one row or edge.
std::expected<uint64_t, StorageError> load_persisted_tables(PersistedTables& persisted, TableRegistry& registry,
                                                            const std::filesystem::path& dir,
                                                            const std::shared_ptr<BufferManager>& buffer_manager,
                                                            uint64_t page_size);

}  // namespace tolv
