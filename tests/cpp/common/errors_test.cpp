/*
 * Pins the exact text of the engine's error values and the way errors change when they pass from
 * one layer to another. Errors are built by static factories and rendered with to_string; a table
 * of cases compares the whole strings. The other tests cover the conversions: storage and
 * transaction errors gain a layer prefix, while catalog errors turn into bind errors whose kind is
 * checked along with the text.
 */
#include "core/common/errors.h"

#include <gtest/gtest.h>

namespace tolv {
namespace errors_test {

TEST(Errors, MessageTemplates) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Message text is passed through as it is, so the braces in "plain {}" are not treated as a
  // format placeholder. The arguments of write_conflict are table, row and transaction, in that
  // order. UINT64_MAX must print as 18446744073709551615, which a signed conversion would show as
  // -1. Execution and plan errors add no prefix, unlike most of the others.
  const Case cases[] = {
      {BindError::table_not_found("x").to_string(), "table not found: x"},
      {BindError::column_not_found("c", "t").to_string(), "column 'c' not found in table 't'"},
      {BindError::variable_not_in_scope("n").to_string(), "variable not in scope: n"},
      {BindError::unknown_type("FOO").to_string(), "unknown type: FOO"},
      {BindError::message("plain {}").to_string(), "plain {}"},
      {BindError::io("disk").to_string(), "I/O error: disk"},
      {CatalogError::already_exists("T").to_string(), "already exists: T"},
      {CatalogError::not_found("T").to_string(), "not found: T"},
      {CatalogError::column_already_exists("c", "t").to_string(), "column 'c' already exists on table 't'"},
      {CatalogError::column_not_found("c", "t").to_string(), "column 'c' not found on table 't'"},
      {CatalogError::invalid_operation("no").to_string(), "invalid operation: no"},
      {StorageError::wal("w").to_string(), "WAL: w"},
      {StorageError::buffer_manager("b").to_string(), "buffer manager: b"},
      {StorageError::table_not_found("t").to_string(), "table not found: t"},
      {StorageError::column_not_found("c").to_string(), "column not found: c"},
      {StorageError::type_mismatch("INT64", "STRING").to_string(), "type mismatch: expected INT64, got STRING"},
      {StorageError::page("p").to_string(), "page: p"},
      {StorageError::shadow_file("s").to_string(), "shadow file: s"},
      {StorageError::undo("u").to_string(), "undo: u"},
      {StorageError::local_storage("l").to_string(), "local storage: l"},
      {StorageError::spiller("s").to_string(), "spiller: s"},
      {StorageError::index("i").to_string(), "index: i"},
      {StorageError::reader("r").to_string(), "reader: r"},
      {TransactionError::table_locked(3, 9).to_string(), "table 3 already locked by txn#9"},
      {TransactionError::write_conflict(3, 17, 9).to_string(),
       "write conflict on table 3 row 17: txn#9 also modified this row"},
      {TransactionError::write_conflict(UINT64_MAX, 0, 1).to_string(),
       "write conflict on table 18446744073709551615 row 0: txn#1 also modified this row"},
      {TransactionError::concurrent_write_not_allowed().to_string(), "concurrent write not allowed"},
      {TransactionError::shutting_down().to_string(), "transaction manager is shutting down"},
      {TransactionError::no_active_write_transaction().to_string(), "no active write transaction"},
      {TransactionError::lock_poisoned("x").to_string(), "lock poisoned: x"},
      {ExecutionError::expression("e").to_string(), "expression: e"},
      {ExecutionError::execution("bare").to_string(), "bare"},
      {ExecutionError::io("d").to_string(), "I/O error: d"},
      {PlanError("as is").to_string(), "as is"},
      {PlanError::empty_explain().to_string(), "Cannot EXPLAIN an empty plan"},
  };
  // EXPECT keeps going after a mismatch, so one run lists every message that differs.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Errors, LayerConversionsWrapOrStripPrefixes) {
  // The layer name goes in front of the full message, so the storage error keeps its own "type
  // mismatch: " prefix behind it.
  EXPECT_EQ(storage_error_text(StorageError::type_mismatch("INT64", "STRING")),
            "storage: type mismatch: expected INT64, got STRING");
  EXPECT_EQ(transaction_error_text(TransactionError::shutting_down()),
            "transaction: transaction manager is shutting down");
  // Prefixes nest from the outside in: "dup" becomes "index: dup" and then "storage: index: dup".
  // The Execution kind adds nothing of its own, so the layer name appears once.
  auto exec = ExecutionError::from_storage_error(StorageError::index("dup"));
  EXPECT_EQ(exec.kind(), ExecutionError::Kind::Execution);
  EXPECT_EQ(exec.to_string(), "storage: index: dup");
}

TEST(Errors, CatalogErrorsReachTheBinderRetagged) {
  struct Case {
    CatalogError in;
    BindError::Kind kind;
    std::string text;
  };
  // Catalog kinds with a binder counterpart are rebuilt from their parts: the column error changes
  // from "on table" to "in table", and the not-found text is used as the table name behind the
  // binder's prefix. The rest become Message. Of these, the already-exists errors keep their full
  // text, but an invalid operation loses its "invalid operation: " prefix.
  const Case cases[] = {
      {CatalogError::already_exists("T"), BindError::Kind::Message, "already exists: T"},
      {CatalogError::not_found("Table 'x' not found"), BindError::Kind::TableNotFound,
       "table not found: Table 'x' not found"},
      {CatalogError::column_already_exists("c", "t"), BindError::Kind::Message,
       "column 'c' already exists on table 't'"},
      {CatalogError::column_not_found("c", "t"), BindError::Kind::ColumnNotFound,
       "column 'c' not found in table 't'"},
      {CatalogError::invalid_operation("Cannot add column to a foreign table"), BindError::Kind::Message,
       "Cannot add column to a foreign table"},
  };
  for (const auto& c : cases) {
    auto b = BindError::from_catalog_error(c.in);
    // The kind needs its own check because a Message can carry any text, so equal strings would
    // not show that the error was retagged correctly.
    EXPECT_EQ(b.kind(), c.kind) << c.text;
    EXPECT_EQ(b.to_string(), c.text);
  }
}

}  // namespace errors_test
}  // namespace tolv
