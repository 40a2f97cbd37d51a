// `ExecutorOutcome`: the statement executor's answer for one statement.
//   Handled     it ran the statement; `result` is the reply (a message
//               reply for every kind but UNION and COPY's row results)
//   NotHandled  the statement belongs to the query processor
//   Failed      it refused or failed the statement; `error` is the text
// `checkpoint_after_commit` asks the connection for a checkpoint once the
// statement's transaction has committed (DROP COLUMN: records logged
// before it must not be replayed against the new column layout).
// `column_drop` is DROP COLUMN's change, which the connection keeps once a
// checkpoint has made the layout and the catalog durable together, or
// takes back (table_ddl.h).
#pragma once

#include <memory>
#include <string>

#include "core/main/connection/engine_result.h"

namespace tolv {

struct ColumnDrop;

struct ExecutorOutcome {
  enum class Kind : uint8_t { Handled, NotHandled, Failed };
  Kind kind = Kind::NotHandled;
  EngineResult result;
  std::string error;
  bool checkpoint_after_commit = false;
  std::shared_ptr<ColumnDrop> column_drop;

  static ExecutorOutcome handled(EngineResult result) { return {Kind::Handled, std::move(result), {}, false, {}}; }
  static ExecutorOutcome message(std::string text) { return handled(EngineResult::with_message(std::move(text))); }
  static ExecutorOutcome not_handled() { return {}; }
  static ExecutorOutcome failed(std::string text) { return {Kind::Failed, {}, std::move(text), false, {}}; }

  bool is_handled() const { return kind == Kind::Handled; }
  bool is_failed() const { return kind == Kind::Failed; }
};

}  // namespace tolv
