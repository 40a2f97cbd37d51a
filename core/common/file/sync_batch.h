// Syncs with no order among themselves, issued together.
//
// A `SyncBatch` collects descriptors to fsync and other sync calls; `run`
// issues them all at once, on a few threads kept asleep for the purpose
// (the caller takes its share), and waits for every one. The device then
// works on them together, so the wall time of the batch is close to that of
// one sync. Nothing in a batch may need another of its syncs done first:
// whatever must follow all of them (a directory sync, a file that names
// them) comes after `run`. `start` hands the syncs to those threads and
// returns at once, for a caller with other work that has no order against
// them; `InFlight::wait` then takes any sync no thread has taken yet and
// waits for the rest.
//
// Errors: `run` and `wait` return the first failure in the order the syncs
// were added, once every sync has ended; a descriptor's failed close counts
// as a failed sync (some file systems report a failed write-back only
// there). The batch is empty afterwards either way. Dropping a batch unrun
// closes its descriptors without syncing them; dropping an `InFlight`
// waits for its syncs.
// Thread safety: one thread fills and runs a batch; the sync calls must be
// safe to run on any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "core/common/file/file_io.h"
#include "core/common/file/io_error.h"

namespace tolv {

class SyncBatch {
 public:
  using Sync = std::function<std::expected<void, IoError>()>;

  class InFlight {
   public:
    InFlight() = default;
    InFlight(InFlight&&) noexcept = default;
    InFlight& operator=(InFlight&& other) noexcept;
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight();

    // Success when nothing was started.
    std::expected<void, IoError> wait();

    struct State;  // defined where the syncs run

   private:
    friend class SyncBatch;
    std::shared_ptr<State> state_;
  };

  // The descriptor is fsynced, then closed.
  void add(FileDescriptor file);
  void add(Sync sync);
  // Takes over every sync of `other`, which is left empty.
  void add(SyncBatch&& other);

  bool empty() const { return files_.empty() && syncs_.empty(); }
  std::size_t size() const { return files_.size() + syncs_.size(); }

  std::expected<void, IoError> run();
  InFlight start();

 private:
  std::vector<FileDescriptor> files_;
  std::vector<Sync> syncs_;
};

}  // namespace tolv
