#include "core/common/file/sync_batch.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tolv {

// The syncs of one started batch and their results.
struct SyncBatch::InFlight::State {
  std::vector<FileDescriptor> files;
  std::vector<Sync> syncs;
  std::vector<std::expected<void, IoError>> results;
  std::size_t count = 0;
  std::size_t next = 0;  // the next sync to hand out; guarded by the threads' mutex
  std::size_t done = 0;  // syncs ended; likewise

  void sync(std::size_t i) {
    if (i < files.size()) {
      auto synced = file_io::sync(files[i]);
      auto closed = files[i].close();
      results[i] = !synced ? std::move(synced) : std::move(closed);
    } else {
      results[i] = syncs[i - files.size()]();
    }
  }
};

namespace {

using State = SyncBatch::InFlight::State;

// A few threads kept for the process, asleep until a batch starts. The
// caller that waits takes syncs too and then waits only for the ones taken,
// so a thread that is slow to wake costs nothing; they never spin. The
// threads are detached and the object is never destroyed, so nothing waits
// for them at exit; a forked child (which has none of them) makes its own.
// The process id, read from the system once per process: a batch asks for
// it every time, and a fork resets it in the child.
std::atomic<pid_t> known_pid{0};

pid_t current_pid() {
  pid_t pid = known_pid.load(std::memory_order_acquire);
  if (pid != 0) return pid;
  static std::once_flag registered;
  std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, [] { known_pid.store(0); }); });
  pid = ::getpid();
  known_pid.store(pid, std::memory_order_release);
  return pid;
}

class SyncThreads {
 public:
  // A forked child gets a new object: the parent's condition variables
  // count waiters the child does not have, and waking them could hang.
  static SyncThreads& instance() {
    static std::atomic<SyncThreads*> current{nullptr};
    const pid_t pid = current_pid();
    SyncThreads* threads = current.load(std::memory_order_acquire);
    if (threads == nullptr || threads->owner_ != pid) {
      auto* fresh = new SyncThreads(pid);
      if (current.compare_exchange_strong(threads, fresh, std::memory_order_acq_rel)) {
        threads = fresh;
      } else {
        delete fresh;  // another thread of this process made one first
      }
    }
    return *threads;
  }

  // Wakes one thread per sync of the batch, not every thread: a batch of
  // one or two syncs (most rounds of a checkpoint) leaves the others
  // asleep. Whatever no thread takes, the waiting caller does itself.
  void start(const std::shared_ptr<State>& state) {
    {
      std::lock_guard lock(mutex_);
      start_locked();
      queue_.push_back(state);
    }
    for (std::size_t i = 0; i < std::min(state->count, kThreads); ++i) wake_.notify_one();
  }

  void finish(State& state) {
    std::unique_lock lock(mutex_);
    while (state.next < state.count) {
      const std::size_t i = take_locked(state);
      lock.unlock();
      state.sync(i);
      lock.lock();
      ++state.done;
    }
    finished_.wait(lock, [&] { return state.done == state.count; });
  }

 private:
  // Syncs wait on the device, not the processor.
  static constexpr std::size_t kThreads = 7;

  explicit SyncThreads(pid_t owner) : owner_(owner) {}

  void start_locked() {
    while (started_ < kThreads && !start_failed_) {
      try {
        std::thread([this] { serve(); }).detach();
        ++started_;
      } catch (const std::system_error&) {
        start_failed_ = true;  // the waiting callers do the work themselves
      }
    }
  }

  // Hands out the next sync; a batch fully handed out leaves the queue.
  std::size_t take_locked(State& state) {
    const std::size_t i = state.next++;
    if (state.next == state.count) {
      std::erase_if(queue_, [&](const std::shared_ptr<State>& queued) { return queued.get() == &state; });
    }
    return i;
  }

  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      std::shared_ptr<State> state = queue_.front();
      const std::size_t i = take_locked(*state);
      lock.unlock();
      state->sync(i);
      lock.lock();
      if (++state->done == state->count) finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<State>> queue_;
  const pid_t owner_;  // the process the threads run in
  std::size_t started_ = 0;
  bool start_failed_ = false;
};

}  // namespace

SyncBatch::InFlight& SyncBatch::InFlight::operator=(InFlight&& other) noexcept {
  if (this != &other) {
    (void)wait();
    state_ = std::move(other.state_);
  }
  return *this;
}

SyncBatch::InFlight::~InFlight() { (void)wait(); }

std::expected<void, IoError> SyncBatch::InFlight::wait() {
  if (state_ == nullptr) return {};
  std::shared_ptr<State> state = std::move(state_);
  SyncThreads::instance().finish(*state);
  for (auto& result : state->results) {
    if (!result) return std::move(result);
  }
  return {};
}

void SyncBatch::add(FileDescriptor file) { files_.push_back(std::move(file)); }

void SyncBatch::add(Sync sync) { syncs_.push_back(std::move(sync)); }

void SyncBatch::add(SyncBatch&& other) {
  for (FileDescriptor& file : other.files_) files_.push_back(std::move(file));
  for (Sync& sync : other.syncs_) syncs_.push_back(std::move(sync));
  other.files_.clear();
  other.syncs_.clear();
}

SyncBatch::InFlight SyncBatch::start() {
  InFlight in_flight;
  if (empty()) return in_flight;
  auto state = std::make_shared<InFlight::State>();
  state->files = std::move(files_);
  state->syncs = std::move(syncs_);
  files_.clear();
  syncs_.clear();
  state->count = state->files.size() + state->syncs.size();
  state->results.resize(state->count);
  SyncThreads::instance().start(state);
  in_flight.state_ = std::move(state);
  return in_flight;
}

std::expected<void, IoError> SyncBatch::run() {
  if (size() == 1) {
    // Nothing to overlap: this thread does it.
    std::expected<void, IoError> result;
    if (!files_.empty()) {
      auto synced = file_io::sync(files_[0]);
      auto closed = files_[0].close();
      result = !synced ? std::move(synced) : std::move(closed);
    } else {
      result = syncs_[0]();
    }
    files_.clear();
    syncs_.clear();
    return result;
  }
  return start().wait();
}

}  // namespace tolv
