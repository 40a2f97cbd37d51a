// The page cache of one database.
//
// `BufferManager` keeps copies of fixed-size pages of the database's paged
// files, keyed by (file name, page number). Page p of a file covers its bytes
// [p * page_size, (p + 1) * page_size). A file is known by the name its user
// registers it under ("col_{}_{}" for a column file, "{}.art" / "{}.idx" for
// index files); the path says where its bytes are.
//
// - A miss loads the page (bytes the file lacks read as zeros; a file that
//   does not exist, or a name never registered, gives a page of zeros).
// - When the cache holds `capacity` frames, a miss first evicts with CLOCK
//   (second chance): the hand walks the ring of frames in load order,
//   skipping pinned frames, clearing `referenced` bits, and evicts the first
//   unpinned frame whose bit is clear, writing it back first when dirty (a
//   failed write-back fails the miss and keeps the victim). When every frame
//   is pinned the cache grows past `capacity`.
// - A miss on page p right after a fetch of page p - 1 of the same file also
//   reads pages p + 1 .. p + `read_ahead_pages` (unpinned; pages already
//   cached are skipped; read-ahead stops at `capacity`), together with p in
//   one vectored read.
// - Dirty pages reach their files only through eviction, `flush_page`,
//   `flush_file` and `flush_all`; nothing is written at destruction.
// - A pinned page discarded by `drop_file` or `set_file_pages` leaves the
//   cache table at once (a new file of the same name never sees it) and is
//   freed by its last unpin.
//
// Thread safety: every method may be called from any thread. One mutex
// guards the frame table, the ring and the registrations; file I/O runs
// outside it: a frame being loaded is visible to other threads as loading
// and they wait for it, and a frame being written back stays pinned. Each
// frame has a latch: a thread writing into a pinned page holds it (see
// `PinnedPage`), and write-back holds it while it copies the page out.
// File descriptors are opened once per registered file and kept.
//
// Errors: file failures are `IoError`s of the operating system. Writing a
// page of a name that is not registered is an internal error (an `IoError`
// whose text starts with "internal error:"), never a silent success.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/common/file/io_error.h"

namespace tolv {

class SyncBatch;

class BufferManager;

// One cached page. Fields other than `data` and `dirty` are guarded by the
// manager's mutex; `data` is guarded by `latch` once the frame is loaded.
struct BufferFrame {
  enum class State : uint8_t { Loading, Ready, Failed };
  std::unique_ptr<uint8_t[]> data;
  uint32_t file = 0;
  uint64_t page = 0;
  int32_t pin_count = 0;
  bool referenced = false;
  State state = State::Loading;
  bool orphan = false;  // discarded while pinned: freed by its last unpin
  std::atomic<bool> dirty{false};
  std::mutex latch;
  std::list<BufferFrame*>::iterator ring_pos;
};

// A pin on one cached page: the frame cannot be evicted while it lives.
// Move-only; the destructor releases the pin. Hold `latch()` while reading
// a page that another thread may write, and always while writing.
class PinnedPage {
 public:
  PinnedPage() = default;
  PinnedPage(PinnedPage&& other) noexcept { *this = std::move(other); }
  PinnedPage& operator=(PinnedPage&& other) noexcept;
  PinnedPage(const PinnedPage&) = delete;
  PinnedPage& operator=(const PinnedPage&) = delete;
  ~PinnedPage() { release(); }

  bool valid() const { return frame_ != nullptr; }
  uint64_t page() const { return frame_->page; }
  std::span<const uint8_t> data() const;
  // The writable image; marks the frame dirty.
  std::span<uint8_t> mutable_data();
  std::unique_lock<std::mutex> latch() const { return std::unique_lock(frame_->latch); }
  // Gives the pin back now (idempotent).
  void release();

 private:
  friend class BufferManager;
  PinnedPage(BufferManager* manager, BufferFrame* frame) : manager_(manager), frame_(frame) {}
  BufferManager* manager_ = nullptr;
  BufferFrame* frame_ = nullptr;
};

// Counters kept current by every operation (no pass over the frames).
struct BufferStats {
  uint64_t page_size = 0;
  uint64_t capacity = 0;
  uint64_t frame_count = 0;   // cached frames
  uint64_t dirty_count = 0;   // cached frames whose image differs from the file
  uint64_t pinned_count = 0;  // cached frames with a pin
  uint64_t load_count = 0;    // pages read from files (misses and read-ahead)
  uint64_t flush_count = 0;   // pages written back (eviction and flushes)
  uint64_t sync_count = 0;    // file syncs issued (a file with no write since its last sync is skipped)
};

class BufferManager {
 public:
  static constexpr uint64_t kDefaultPageSize = 8192;
  static constexpr uint64_t kDefaultCapacity = 8192;
  static constexpr uint64_t kDefaultReadAheadPages = 4;

  // `memory_in_use` is raised by `page_size` for every page cached and
  // lowered for every page evicted or dropped; a private counter when null.
  // A page size of 0 throws `std::invalid_argument`.
  explicit BufferManager(uint64_t page_size = kDefaultPageSize, uint64_t capacity = kDefaultCapacity,
                         std::shared_ptr<std::atomic<uint64_t>> memory_in_use = nullptr);
  ~BufferManager();
  BufferManager(const BufferManager&) = delete;
  BufferManager& operator=(const BufferManager&) = delete;

  uint64_t page_size() const { return page_size_; }
  const std::shared_ptr<std::atomic<uint64_t>>& memory_in_use() const { return memory_in_use_; }

  // Records `path` for `name`, replacing an earlier registration, with the
  // page count file size / page_size (0 when the file cannot be examined).
  void register_file(std::string_view name, const std::filesystem::path& path);
  // The page count taken at registration; nullopt for an unregistered name.
  std::optional<uint64_t> registered_page_count(std::string_view name) const;

  // Caches the page (loading it on a miss) and pins it.
  std::expected<PinnedPage, IoError> pin_page(std::string_view name, uint64_t page);
  // A copy of the page's bytes; the pin taken for the copy is given back.
  std::expected<std::vector<uint8_t>, IoError> read_page(std::string_view name, uint64_t page);
  // Pins a zero frame for page `page` of a registered file without reading
  // it. When the file already holds bytes at that page they are overwritten
  // with zeros; a page at or past the end is left to the write-back (until
  // then it reads as zeros like any page past the end).
  std::expected<PinnedPage, IoError> pin_new_page(std::string_view name, uint64_t page);
  // Makes `image` (page_size bytes) the page's cached bytes, dirty, without
  // reading the file: for a caller that replaces the page whole. Not
  // counted as a load. A wrong-sized image is an internal error.
  std::expected<void, IoError> put_page(std::string_view name, uint64_t page, std::span<const uint8_t> image);
  // Lowers the pin count of a cached page; nothing when it is 0 or the page
  // is not cached.
  void unpin_page(std::string_view name, uint64_t page);

  // Writes the page back when it is cached and dirty.
  std::expected<void, IoError> flush_page(std::string_view name, uint64_t page);
  // Writes back every dirty page of one file, in page order; the number written.
  std::expected<uint64_t, IoError> flush_file(std::string_view name);
  // Writes back every dirty page, in (file, page) order; the number written.
  // The first failure stops it.
  std::expected<uint64_t, IoError> flush_all();
  // Makes the written bytes of a registered file durable (fdatasync); a
  // descriptor with no write since its last sync is not synced again.
  std::expected<void, IoError> sync_file(std::string_view name);
  // Adds the sync `sync_file` would issue to `batch` (nothing when it would
  // skip the file). The batch keeps the descriptor, so the sync still
  // reaches the file's bytes when the name is dropped before the batch runs.
  void add_unsynced(std::string_view name, SyncBatch& batch);
  // As `add_unsynced`, but the file counts as synced from now on (so a
  // `sync_file` or `sync_all` meanwhile skips it) unless the batch's sync
  // fails. The caller runs or starts the batch.
  void take_unsynced(std::string_view name, SyncBatch& batch);
  // Syncs every registered file that this cache has opened for writing
  // and written to since its last sync.
  std::expected<void, IoError> sync_all();

  // Direct file access, bypassing the cache.
  std::expected<void, IoError> write_page(std::string_view name, uint64_t page, std::span<const uint8_t> bytes);
  std::expected<std::vector<uint8_t>, IoError> load_page(std::string_view name, uint64_t page);
  // Pages [first, first + count) into `out` (count * page_size bytes) as a
  // pin of each would give them, with one read of the file and nothing
  // cached: a page the cache holds is copied from its frame (under its
  // latch), the others come from the file (zeros where it ends). For a
  // whole-file pass that would only churn the cache; not counted as loads.
  std::expected<void, IoError> read_pages(std::string_view name, uint64_t first, uint64_t count,
                                          std::span<uint8_t> out);
  // Bytes [offset, offset + out.size()) of page `page` (inside the page)
  // as `read_pages` gives them, with one read of just those bytes: for a
  // pass that needs only the used part of each page.
  std::expected<void, IoError> read_page_part(std::string_view name, uint64_t page, uint64_t offset,
                                              std::span<uint8_t> out);

  // Makes a registered file exactly `pages` pages long: cut (cached pages
  // at or past that point are discarded unwritten) or extended with zeros.
  std::expected<void, IoError> set_file_pages(std::string_view name, uint64_t pages);
  // Discards every cached page of the file unwritten and forgets its
  // registration; the file itself is left alone.
  void drop_file(std::string_view name);

  void set_read_ahead(bool enabled);
  void set_read_ahead_pages(uint64_t pages);

  BufferStats stats() const;
  bool is_cached(std::string_view name, uint64_t page) const;
  // Pin count of a cached page; nullopt when not cached.
  std::optional<int32_t> pin_count(std::string_view name, uint64_t page) const;

 private:
  friend class PinnedPage;
  struct FileHandle;
  struct FileEntry;
  struct Key {
    uint32_t file;
    uint64_t page;
    friend bool operator==(const Key&, const Key&) = default;
    template <typename H>
    friend H AbslHashValue(H h, const Key& k) {
      return H::combine(std::move(h), k.file, k.page);
    }
  };
  // Image: the frame takes the caller's bytes, read from nowhere.
  enum class Mode : uint8_t { Load, FreshZero, Image };

  std::expected<BufferFrame*, IoError> acquire(uint32_t file, uint64_t page, Mode mode,
                                               std::span<const uint8_t> image = {});
  // The steps of `acquire`, in its order (each says what it comes after).
  std::expected<BufferFrame*, IoError> use_cached(std::unique_lock<std::mutex>& lock, BufferFrame* frame,
                                                  uint32_t file, uint64_t page, Mode mode,
                                                  std::span<const uint8_t> image);
  std::expected<std::optional<std::unique_ptr<uint8_t[]>>, IoError> make_room_locked(
      std::unique_lock<std::mutex>& lock, uint32_t file, uint64_t page);
  std::expected<BufferFrame*, IoError> load_missing(std::unique_lock<std::mutex>& lock, uint32_t file,
                                                    uint64_t page, Mode mode, std::span<const uint8_t> image,
                                                    std::unique_ptr<uint8_t[]> spare);
  std::vector<BufferFrame*> note_load_locked(FileEntry& entry, uint32_t file, uint64_t page);
  std::expected<void, IoError> fill_frames(FileEntry& entry, BufferFrame* frame, uint64_t page, Mode mode,
                                           std::span<const uint8_t> image, std::span<BufferFrame* const> ahead,
                                           std::vector<bool>& ahead_ok);
  std::expected<BufferFrame*, IoError> publish_frames_locked(BufferFrame* frame, std::span<BufferFrame* const> ahead,
                                                             const std::vector<bool>& ahead_ok,
                                                             const std::expected<void, IoError>& result);
  uint32_t file_id_locked(std::string_view name);
  std::optional<uint32_t> find_file_locked(std::string_view name) const;
  BufferFrame* find_victim_locked();
  std::unique_ptr<uint8_t[]> remove_frame_locked(BufferFrame* frame);
  // Drops a frame unwritten; a pinned or loading one leaves the table at
  // once and is freed by its last unpin.
  void discard_locked(BufferFrame* frame);
  // Gives back the pin of a frame whose load failed and removes it when
  // nobody else holds it.
  void release_failed_locked(BufferFrame* frame);
  BufferFrame* insert_frame_locked(uint32_t file, uint64_t page, std::unique_ptr<uint8_t[]> buffer);
  void pin_locked(BufferFrame* frame);
  void unpin_locked(BufferFrame* frame);
  void unpin(BufferFrame* frame);
  std::expected<uint64_t, IoError> flush_frames(std::vector<BufferFrame*> frames);
  std::expected<void, IoError> write_back(BufferFrame* frame);

  std::expected<std::shared_ptr<FileHandle>, IoError> handle_for(FileEntry& entry, bool for_write);
  std::expected<void, IoError> read_run(FileEntry& entry, uint64_t first_page, std::span<uint8_t* const> buffers);
  std::expected<void, IoError> write_at(FileEntry& entry, uint64_t page, std::span<const uint8_t> bytes);
  std::expected<void, IoError> sync_handle(FileHandle& handle);
  // The open handle of registered file `name` for a sync batch; null when
  // there is none, or when opening it failed (the failure joins `batch`).
  std::shared_ptr<FileHandle> batch_handle(std::string_view name, SyncBatch& batch);
  std::expected<void, IoError> zero_on_disk(FileEntry& entry, uint64_t page);

  const uint64_t page_size_;
  const uint64_t capacity_;
  std::shared_ptr<std::atomic<uint64_t>> memory_in_use_;

  mutable std::mutex mutex_;
  std::condition_variable loaded_;
  std::condition_variable written_;  // a write-back finished
  std::vector<std::unique_ptr<FileEntry>> files_;  // by id; never shrinks
  std::map<std::string, uint32_t, std::less<>> file_ids_;
  absl::flat_hash_map<Key, std::unique_ptr<BufferFrame>> frames_;
  std::vector<std::unique_ptr<BufferFrame>> orphans_;
  std::list<BufferFrame*> ring_;  // load order
  std::list<BufferFrame*>::iterator hand_ = ring_.end();
  uint64_t read_ahead_pages_ = kDefaultReadAheadPages;
  bool read_ahead_ = true;

  std::atomic<uint64_t> dirty_count_{0};
  std::atomic<uint64_t> load_count_{0};
  std::atomic<uint64_t> flush_count_{0};
  std::atomic<uint64_t> sync_count_{0};
  uint64_t pinned_count_ = 0;  // guarded by mutex_
};

}  // namespace tolv
