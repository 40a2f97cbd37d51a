// What the statement translator remembers per database object: the columns
// of node tables it translated a CREATE NODE TABLE for (so vector-index
// statements can state the vector dimension) and which column each vector
// index covers. Memory only; a new database object starts empty.
//
// Keys are lower-cased with full Unicode lower-casing; the maps are ordered,
// so nothing depends on hash order.
//
// Thread safety: none of its own. `SharedTranslator` holds it behind the
// translator lock; callers hold that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolv::statement {

struct ColumnSpec {
  std::string name;                 // as read, without backticks
  std::optional<uint64_t> dims;     // N of FLOAT[N] and the other numeric arrays
  friend bool operator==(const ColumnSpec&, const ColumnSpec&) = default;
};

class TranslatorState {
 public:
  // Stores `columns` under the lower-cased table name, replacing any list.
  void record_table_columns(std::string_view table, std::vector<ColumnSpec> columns);
  // Stores `column` under (lower-cased table, lower-cased index).
  void register_vector_index(std::string_view table, std::string_view index, std::string column);
  // The recorded list of the table, or null.
  const std::vector<ColumnSpec>* table_columns(std::string_view table) const;
  void forget_table_columns(std::string_view table);
  // The column registered for (table, index), or null.
  const std::string* vector_index_column(std::string_view table, std::string_view index) const;

 private:
  std::map<std::string, std::vector<ColumnSpec>, std::less<>> table_columns_;
  std::map<std::pair<std::string, std::string>, std::string> vector_indexes_;
};

// The translator state of one database object behind its lock, shared with
// every connection made on it.
//
// The lock is poisoned when an internal fault (an exception) leaves a
// holder's scope; from then on `Guard::poisoned()` is true for every holder
// and the runner refuses statements with "translator lock poisoned".
class SharedTranslator {
 public:
  class Guard {
   public:
    explicit Guard(SharedTranslator& owner)
        : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_.store(true);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool poisoned() const { return owner_.poisoned_.load(); }
    TranslatorState& state() { return owner_.state_; }

   private:
    SharedTranslator& owner_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }
  // Read without the lock (a statement that needs no translation).
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  TranslatorState state_;
};

}  // namespace tolv::statement
