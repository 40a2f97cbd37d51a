/*
 * Sets up, clears and reads the state a statement runs under. Operators work through an
 * OperatorContext, whose references show the parent's fields as they are, and add their rows to
 * the parent under a mutex. Once a run is over, reset_run_state readies the same context for the
 * next one.
 */
#include "core/processor/execution_context.h"

namespace tolv::processor {

ExecutionContext::ExecutionContext(FunctionRegistryHandle function_registry,
                                   std::shared_ptr<TableRegistry> table_catalog,
                                   std::shared_ptr<VirtualFileSystem> vfs)
    : undo_log(std::make_shared<UndoLog>()),
      wal_records(std::make_shared<WalRecordBuffer>()),
      function_registry(function_registry ? std::move(function_registry) : builtin_function_registry()),
      table_catalog(std::move(table_catalog)),
      vfs(std::move(vfs)) {}

void ExecutionContext::merge_written_rows(const std::vector<WrittenRow>& rows) {
  if (rows.empty()) return;
  std::lock_guard lock(written_mutex_);
  written_rows_.insert(written_rows_.end(), rows.begin(), rows.end());
}

void ExecutionContext::reset_run_state() {
  commit_view.reset();
  txn_id.reset();
  early_conflicts = nullptr;
  // A use count of 1 means no one else holds the list, so an empty one is kept without an
  // allocation; replacing a shared one leaves its other holders' entries untouched.
  if (undo_log.use_count() != 1 || !undo_log->entries.empty()) undo_log = std::make_shared<UndoLog>();
  // A new buffer has no stage target.
  if (wal_records.use_count() != 1 || !wal_records->unstage_if_empty()) {
    // The use count is tested first, so `unstage_if_empty` is not called on a buffer someone else
    // still holds.
    wal_records = std::make_shared<WalRecordBuffer>();
  }
  interrupt = nullptr;
  pattern_tables.reset();
  parameters.reset();
  join_keys.reset();
  output_demand = nullptr;
  plan_demands.reset();
  kept_key_filter = nullptr;
  // No operator runs any more: the rows need no lock.
  written_rows_.clear();
}

std::vector<WrittenRow> ExecutionContext::written_rows() const {
  std::lock_guard lock(written_mutex_);
  return written_rows_;
}

OperatorContext::OperatorContext(ExecutionContext& p)
    : commit_view(p.commit_view),
      txn_id(p.txn_id),
      parent(p),
      function_registry(p.function_registry),
      table_catalog(p.table_catalog),
      vfs(p.vfs),
      table_function_dispatcher(p.table_function_dispatcher),
      sequence_resolver(p.sequence_resolver),
      subquery_executor(p.subquery_executor),
      catalog_request_handler(p.catalog_request_handler) {}

}  // namespace tolv::processor
