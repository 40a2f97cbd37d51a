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
  // checkpoint. A commit is durable once its log record is synced, so the
  // default lets the log grow to `kDefaultCheckpointThreshold` before the
  // tables are written out: a checkpoint after every commit would cost
  // each single-row commit a sync of every changed file. The size bounds
  // what an open replays (a single-row commit logs some 60 bytes: about
  // 70,000 commits, a second or two) against how often a checkpoint runs.
  static constexpr int64_t kDefaultCheckpointThreshold = int64_t{4} << 20;
  int64_t checkpoint_threshold = kDefaultCheckpointThreshold;
  // Bytes; 0 = not set.
  uint64_t default_spill_threshold = 0;
  bool read_only = false;
};

}  // namespace tolv
