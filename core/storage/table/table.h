// What node and rel tables share: the column definition as the storage
// keeps it, and the column-name rule of ADD COLUMN.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/column_type.h"
#include "core/common/file/io_error.h"
#include "core/common/types.h"

namespace tolv {

// A step that part of a table waits with until it is first needed (a
// structure built from the rows). Once `arm`ed, the first `run_once` runs
// its step under a mutex while callers meeting it at the same time wait;
// after that `run_once` only reads one flag. A step that throws is not
// done and runs again on the next call. Copies and moves carry whether the
// step is still to run. `arm` and `disarm` need the table to itself.
class FirstUse {
 public:
  FirstUse() = default;
  FirstUse(const FirstUse& other) {
    if (other.pending()) arm();
  }
  FirstUse& operator=(const FirstUse& other) {
    if (this != &other) {
      state_.reset();
      if (other.pending()) arm();
    }
    return *this;
  }
  FirstUse(FirstUse&&) noexcept = default;
  FirstUse& operator=(FirstUse&&) noexcept = default;

  void arm() { state_ = std::make_unique<State>(); }
  void disarm() { state_.reset(); }
  bool pending() const { return state_ != nullptr && !state_->done.load(std::memory_order_acquire); }
  template <typename Step>
  void run_once(Step&& step) const {
    if (!pending()) return;
    std::lock_guard lock(state_->mutex);
    if (state_->done.load(std::memory_order_relaxed)) return;
    step();
    state_->done.store(true, std::memory_order_release);
  }

 private:
  struct State {
    std::mutex mutex;
    std::atomic<bool> done{false};
  };
  std::unique_ptr<State> state_;
};

// An owning pointer whose copy holds a copy of the pointee (tables keep
// their held-back parts behind one, so that they stay movable and copies
// stay deep).
template <typename T>
class CopiedPtr {
 public:
  CopiedPtr() = default;
  CopiedPtr(const CopiedPtr& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  CopiedPtr& operator=(const CopiedPtr& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  CopiedPtr(CopiedPtr&&) noexcept = default;
  CopiedPtr& operator=(CopiedPtr&&) noexcept = default;
  void reset(std::unique_ptr<T> p = nullptr) { p_ = std::move(p); }
  T* operator->() const { return p_.get(); }
  T& operator*() const { return *p_; }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }

 private:
  std::unique_ptr<T> p_;
};

// A table whose content is read from its files on first use (node_table.h,
// rel_table.h) raises this from that use when the read fails: a damaged
// page, an allocation that failed. Its text is the page error the open
// would have given ("page: persistence I/O error: ..."); the statement
// that touched the table fails with it, and so does every later use.
class TableLoadError : public std::runtime_error {
 public:
  explicit TableLoadError(IoError error) : std::runtime_error(error.message), error_(std::move(error)) {}
  const IoError& error() const { return error_; }

 private:
  IoError error_;
};

struct StorageColumn {
  std::string name;
  bool is_primary_key = false;
  uint8_t compression = static_cast<uint8_t>(CompressionType::Uncompressed);  // CompressionType code
  uint8_t logical_type = static_cast<uint8_t>(LogicalType::Any);               // LogicalType code
  // The declared type with its element types for a nested column whose
  // catalog entry keeps them (column_type.h); null otherwise. Shared and
  // never changed, so copies of the column list stay cheap.
  std::shared_ptr<const ColumnType> declared = nullptr;
  friend bool operator==(const StorageColumn& a, const StorageColumn& b) {
    const bool same_declared = a.declared == b.declared || (a.declared && b.declared && *a.declared == *b.declared);
    return a.name == b.name && a.is_primary_key == b.is_primary_key && a.compression == b.compression &&
           a.logical_type == b.logical_type && same_declared;
  }
};

// Column names match ASCII case-insensitively (A-Z equal a-z, other bytes
// exactly).
bool same_column_name(std::string_view a, std::string_view b);

}  // namespace tolv
