// Named points in the write paths of the storage where tests can stop an
// operation as a crash would: the operation returns at once with the I/O
// error "injected failure at {name}", leaving the files as they are at that
// moment. No hook is installed outside tests; a point then costs one atomic
// load.
//
// Points: "persist.table_written" (after each table's pending files are
// written; they are synced together after the last table), "checkpoint.manifest_named" (after the manifest is
// named, before the directory sync that makes the name durable), "install.manifest" (after the manifest), "install.rename"
// (before each rename, the catalog's included), "install.patch" (before
// each page rewritten in place is put in the cache), "install.done" (after
// the renames, before the log is truncated), "checkpoint.pages_written"
// (after the pages rewritten in place are written, their syncs and the
// renames' directory sync under way, before the log is cut),
// "checkpoint.truncated" (after the truncation, before the manifest is
// removed).
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "core/common/file/io_error.h"

namespace tolv {

// The hook answers true to fail the point. Not thread-safe to change while
// storage operations run.
void set_fail_point_hook(std::function<bool(std::string_view)> hook);

// Success, or the injected failure.
std::expected<void, IoError> fail_point(std::string_view name);

// Points where a test may hold an operation (the hook returns when it
// should go on), never fail it: "statement.written" (a statement of a
// transaction ran and changed its rows, which have not joined the
// transaction yet), "statement.finished" (they joined it, an implicit one
// committed, and the vector indexes have not followed them yet),
// "transaction.undone" (a rollback put its rows back and ended its
// transaction before the vector indexes followed) and
// "statement.slice_written" (a write of many rows
// changed a slice of them and holds no table guard before the next),
// "statement.prepared" (a statement was parsed, bound and planned and is
// about to take the database's statement lock), "scan.groups_read" (a
// node scan read some of its table's groups and holds no table guard
// before it reads the next) and "scan.groups_copied" (a node scan chose
// its rows of some groups and took copies of their chunks, and holds no
// table guard before it builds its columns from them), "fts.caught_up"
// (a full-text query brought its index up to the stored texts and holds
// no table guard before it scores), "fts.documents_written" (a full-text
// catch-up wrote its documents rows, holds the index's lock and no table
// guard before it writes the terms and postings) and "fts.scoring_waits"
// (a full-text scoring found the index's lock held by a catch-up and is
// about to wait for it). No hook outside tests; a
// point costs one atomic load.
void set_hold_point_hook(std::function<void(std::string_view)> hook);
void hold_point(std::string_view name);

}  // namespace tolv
