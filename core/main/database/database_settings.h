// The settings of an open database. A database is opened without settings,
// so every database starts with the values below; `concurrent_writes` is
// not here but a flag of the transaction manager.
#pragma once

#include <cstdint>

namespace tolv {

struct DatabaseSettings {
  // Bytes; when no spill threshold is set, 80 % of it becomes the spill
  // threshold (0 = no limit).
  uint64_t buffer_pool_size = 0;
  // Reported only; the worker pool takes the machine's concurrency.
  uint64_t max_num_threads = 0;
  // After a commit: 0 never checkpoints, a negative value always, a
  // positive value when more bytes than it were logged since the last
  // checkpoint. The database opens with -1, a checkpoint after every
  // commit; a positive threshold (set from C++ only, `Database(path)` takes
  // no settings) lets commits end with their log record synced and leaves
  // the tables to the next checkpoint.
  static constexpr int64_t kDefaultCheckpointThreshold = -1;
  int64_t checkpoint_threshold = kDefaultCheckpointThreshold;
  // Bytes; 0 = not set.
  uint64_t default_spill_threshold = 0;
  bool read_only = false;
};

}  // namespace tolv
