// Loading node and rel tables from their files at open.
//
// For every table of the registry (node tables first, then rel tables, by
// id), the column files and metadata of its column indexes (layout in
// persistence.h), its overflow file and, for a node table, its
// deleted-rows file (deleted_rows_file.h; none: no row deleted) rebuild its
// rows, and a
// `PersistedTable` record tells later persist passes what the files hold.
//
// A rel table whose every column has its files is not read at open: its
// metadata and overflow file are read and checked (and the metadata taken,
// as below), and its pages are read on first use (RelTable::defer_content).
// The page checks of such a table (a page whose header or values do not
// match its metadata) and the overflow check "meets a stored value" then
// fail that use, with the same text, instead of the open.
// Overflow entries take the place of the Null their pages hold;
// unreadable values in pages load as Null.
//
// A table without any column file or metadata has never been persisted and
// stays empty. A column index above 0 with neither file was added after the
// last checkpoint and loads as Null. The row count is column 0's value
// count; a column holding fewer values gives Null in the missing rows.
//
// Failures end the load at that table (tables loaded before it stay
// loaded; the failing table keeps its content and its files leave the page
// cache). They are I/O errors whose text is the page error "page:
// persistence I/O error: {}" the open quotes:
//   InvalidData   a damaged metadata file ("{name}.meta: {column file
//                 error}", column.h: counts that its pages cannot hold, a
//                 column file shorter than the recorded pages, ...), a
//                 column file without its metadata ("column file {} has no
//                 metadata file"), column index 0 missing while other column
//                 files exist ("column file col_{}_0 and its metadata are
//                 missing"), a damaged deleted-rows file ("deleted-rows
//                 file {} is damaged: {}"), an overflow file that does not
//                 read whole or whose entry meets a stored value
//                 ("overflow file {path} is damaged: {}", persistence.h)
//   OutOfMemory   an allocation that failed while a table was loaded
//                 ("out of memory loading table {name}")
//   Other         an operating-system failure, or the table's own rebuild
// The open then refuses to start rather than begin with empty tables that
// the next write would make permanent. No exception leaves the load.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

#include "core/common/errors.h"
#include "core/common/file/io_error.h"
#include "core/storage/buffer/buffer_manager.h"
#include "core/storage/persist/persistence.h"
#include "core/storage/table_registry.h"

namespace tolv {

class WorkerPool;

// The number of tables that received at least one row or edge. With
// `pool`, a table's columns are read and its adjacency lists built on the
// pool's threads (also a deferred read, later); the tables' contents, the
// errors and the files are the same with or without it.
std::expected<uint64_t, IoError> load_persisted_tables(PersistedTables& persisted, TableRegistry& registry,
                                                       const std::filesystem::path& dir,
                                                       const std::shared_ptr<BufferManager>& buffer_manager,
                                                       uint64_t page_size, WorkerPool* pool = nullptr);

}  // namespace tolv
