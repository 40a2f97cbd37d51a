// The error types of the engine's layers. Errors are values (returned in
// `std::expected`), never thrown. Each type is a closed set of kinds; each
// kind has one fixed message template, rendered by `to_string()` with the
// payloads in their declared order. Forming a message never fails.
//
//   BindError         binder
//   CatalogError      schema catalog
//   StorageError      storage engine
//   TransactionError  transaction bookkeeping
//   ExecutionError    query processor
//   PlanError         planner
//
// Conversions that "consume" an error take it by value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tolv {

class CatalogError {
 public:
  enum class Kind : uint8_t { AlreadyExists, NotFound, ColumnAlreadyExists, ColumnNotFound, InvalidOperation };

  static CatalogError already_exists(std::string text) { return {Kind::AlreadyExists, std::move(text), {}}; }
  static CatalogError not_found(std::string text) { return {Kind::NotFound, std::move(text), {}}; }
  static CatalogError column_already_exists(std::string column, std::string table) {
    return {Kind::ColumnAlreadyExists, std::move(column), std::move(table)};
  }
  static CatalogError column_not_found(std::string column, std::string table) {
    return {Kind::ColumnNotFound, std::move(column), std::move(table)};
  }
  static CatalogError invalid_operation(std::string text) { return {Kind::InvalidOperation, std::move(text), {}}; }

  Kind kind() const { return kind_; }
  // The text payload; for the column kinds the column name.
  const std::string& text() const { return first_; }
  const std::string& column() const { return first_; }
  // The table name of the column kinds (empty otherwise).
  const std::string& table() const { return second_; }

  // "already exists: {}", "not found: {}", "column '{}' already exists on
  // table '{}'", "column '{}' not found on table '{}'", "invalid operation: {}".
  std::string to_string() const;

  friend bool operator==(const CatalogError&, const CatalogError&) = default;

 private:
  CatalogError(Kind k, std::string a, std::string b) : kind_(k), first_(std::move(a)), second_(std::move(b)) {}
  Kind kind_;
  std::string first_;
  std::string second_;
};

class BindError {
 public:
  enum class Kind : uint8_t { TableNotFound, ColumnNotFound, VariableNotInScope, UnknownType, Message, Io };

  static BindError table_not_found(std::string name) { return {Kind::TableNotFound, std::move(name), {}}; }
  static BindError column_not_found(std::string column, std::string table) {
    return {Kind::ColumnNotFound, std::move(column), std::move(table)};
  }
  static BindError variable_not_in_scope(std::string name) { return {Kind::VariableNotInScope, std::move(name), {}}; }
  static BindError unknown_type(std::string type_text) { return {Kind::UnknownType, std::move(type_text), {}}; }
  // The binder's general constructor: the text alone.
  static BindError message(std::string text) { return {Kind::Message, std::move(text), {}}; }
  static BindError io(std::string text) { return {Kind::Io, std::move(text), {}}; }
  // AlreadyExists -> Message("already exists: {}"); NotFound -> TableNotFound
  // (same text); ColumnAlreadyExists -> Message with the catalog's text;
  // ColumnNotFound -> ColumnNotFound (same names, so "on table" becomes
  // "in table"); InvalidOperation -> Message(text without its prefix).
  static BindError from_catalog_error(CatalogError error);

  Kind kind() const { return kind_; }
  const std::string& text() const { return first_; }
  const std::string& column() const { return first_; }
  const std::string& table() const { return second_; }

  // "table not found: {}", "column '{}' not found in table '{}'",
  // "variable not in scope: {}", "unknown type: {}", "{}", "I/O error: {}".
  std::string to_string() const;

  friend bool operator==(const BindError&, const BindError&) = default;

 private:
  BindError(Kind k, std::string a, std::string b) : kind_(k), first_(std::move(a)), second_(std::move(b)) {}
  Kind kind_;
  std::string first_;
  std::string second_;
};

class StorageError {
 public:
  enum class Kind : uint8_t {
    Wal,
    BufferManager,
    TableNotFound,
    ColumnNotFound,
    TypeMismatch,
    Page,
    ShadowFile,
    Undo,
    LocalStorage,
    Spiller,
    Index,
    Reader,
  };

  static StorageError wal(std::string t) { return {Kind::Wal, std::move(t), {}}; }
  static StorageError buffer_manager(std::string t) { return {Kind::BufferManager, std::move(t), {}}; }
  static StorageError table_not_found(std::string t) { return {Kind::TableNotFound, std::move(t), {}}; }
  static StorageError column_not_found(std::string t) { return {Kind::ColumnNotFound, std::move(t), {}}; }
  static StorageError type_mismatch(std::string expected, std::string got) {
    return {Kind::TypeMismatch, std::move(expected), std::move(got)};
  }
  static StorageError page(std::string t) { return {Kind::Page, std::move(t), {}}; }
  static StorageError shadow_file(std::string t) { return {Kind::ShadowFile, std::move(t), {}}; }
  static StorageError undo(std::string t) { return {Kind::Undo, std::move(t), {}}; }
  static StorageError local_storage(std::string t) { return {Kind::LocalStorage, std::move(t), {}}; }
  static StorageError spiller(std::string t) { return {Kind::Spiller, std::move(t), {}}; }
  static StorageError index(std::string t) { return {Kind::Index, std::move(t), {}}; }
  static StorageError reader(std::string t) { return {Kind::Reader, std::move(t), {}}; }

  Kind kind() const { return kind_; }
  // The text payload; for TypeMismatch the expected type.
  const std::string& text() const { return first_; }
  const std::string& expected() const { return first_; }
  const std::string& got() const { return second_; }

  // "WAL: {}", "buffer manager: {}", "table not found: {}", "column not
  // found: {}", "type mismatch: expected {}, got {}", "page: {}", "shadow
  // file: {}", "undo: {}", "local storage: {}", "spiller: {}", "index: {}",
  // "reader: {}".
  std::string to_string() const;

  friend bool operator==(const StorageError&, const StorageError&) = default;

 private:
  StorageError(Kind k, std::string a, std::string b) : kind_(k), first_(std::move(a)), second_(std::move(b)) {}
  Kind kind_;
  std::string first_;
  std::string second_;
};

class TransactionError {
 public:
  enum class Kind : uint8_t {
    TableLocked,
    WriteConflict,
    ConcurrentWriteNotAllowed,
    ShuttingDown,
    NoActiveWriteTransaction,
    LockPoisoned,
  };

  static TransactionError table_locked(uint64_t table, uint64_t txn) {
    return {Kind::TableLocked, table, 0, txn, {}};
  }
  static TransactionError write_conflict(uint64_t table, uint64_t row, uint64_t txn) {
    return {Kind::WriteConflict, table, row, txn, {}};
  }
  static TransactionError concurrent_write_not_allowed() { return {Kind::ConcurrentWriteNotAllowed, 0, 0, 0, {}}; }
  static TransactionError shutting_down() { return {Kind::ShuttingDown, 0, 0, 0, {}}; }
  static TransactionError no_active_write_transaction() { return {Kind::NoActiveWriteTransaction, 0, 0, 0, {}}; }
  static TransactionError lock_poisoned(std::string text) { return {Kind::LockPoisoned, 0, 0, 0, std::move(text)}; }

  Kind kind() const { return kind_; }
  uint64_t table() const { return table_; }
  uint64_t row() const { return row_; }
  uint64_t txn() const { return txn_; }
  const std::string& text() const { return text_; }

  // "table {} already locked by txn#{}", "write conflict on table {} row {}:
  // txn#{} also modified this row", "concurrent write not allowed",
  // "transaction manager is shutting down", "no active write transaction",
  // "lock poisoned: {}". Numbers in unsigned decimal.
  std::string to_string() const;

  friend bool operator==(const TransactionError&, const TransactionError&) = default;

 private:
  TransactionError(Kind k, uint64_t table, uint64_t row, uint64_t txn, std::string text)
      : kind_(k), table_(table), row_(row), txn_(txn), text_(std::move(text)) {}
  Kind kind_;
  uint64_t table_;
  uint64_t row_;
  uint64_t txn_;
  std::string text_;
};

class ExecutionError {
 public:
  enum class Kind : uint8_t { Expression, Execution, Io };

  static ExecutionError expression(std::string t) { return {Kind::Expression, std::move(t)}; }
  // The processor's general constructor: the text alone.
  static ExecutionError execution(std::string t) { return {Kind::Execution, std::move(t)}; }
  static ExecutionError io(std::string t) { return {Kind::Io, std::move(t)}; }
  // Execution("storage: {}" with the storage error's message).
  static ExecutionError from_storage_error(StorageError error);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  // "expression: {}", "{}", "I/O error: {}".
  std::string to_string() const;

  friend bool operator==(const ExecutionError&, const ExecutionError&) = default;

 private:
  ExecutionError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

class PlanError {
 public:
  explicit PlanError(std::string text) : text_(std::move(text)) {}
  // "Cannot EXPLAIN an empty plan".
  static PlanError empty_explain() { return PlanError("Cannot EXPLAIN an empty plan"); }
  // A variable the plan reads where no input names it: refused as the
  // binder refuses a variable out of scope ("Variable '{}' not in scope",
  // shown as a bind error).
  static PlanError variable_not_in_scope(const std::string& name);

  const std::string& text() const { return text_; }
  // The text unchanged.
  std::string to_string() const { return text_; }
  // Whether the refusal is the binder's kind (a name not in scope).
  bool binding() const { return binding_; }
  // "Bind error: {text}" for a binding refusal, else "Plan error: {text}".
  std::string message() const;

  friend bool operator==(const PlanError&, const PlanError&) = default;

 private:
  std::string text_;
  bool binding_ = false;
};

// "storage: {}" around the storage error's message.
std::string storage_error_text(StorageError error);
// "transaction: {}" around the transaction error's message.
std::string transaction_error_text(TransactionError error);

}  // namespace tolv
