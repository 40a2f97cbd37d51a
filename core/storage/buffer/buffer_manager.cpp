#include "core/storage/buffer/buffer_manager.h"
#include "core/storage/buffer/buffer_file_entry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "core/common/file/file_io.h"
#include "core/common/file/sync_batch.h"

namespace tolv {

// ---------------------------------------------------------------------------
// PinnedPage

PinnedPage& PinnedPage::operator=(PinnedPage&& other) noexcept {
  if (this != &other) {
    release();
    manager_ = std::exchange(other.manager_, nullptr);
    frame_ = std::exchange(other.frame_, nullptr);
  }
  return *this;
}

std::span<const uint8_t> PinnedPage::data() const { return {frame_->data.get(), manager_->page_size_}; }

std::span<uint8_t> PinnedPage::mutable_data() {
  // The plain load first: a page written value by value is dirty already.
  if (!frame_->dirty.load(std::memory_order_relaxed) && !frame_->dirty.exchange(true)) {
    manager_->dirty_count_.fetch_add(1);
    std::lock_guard lock(manager_->mutex_);
    manager_->files_[frame_->file]->dirtied.push_back(frame_->page);
  }
  return {frame_->data.get(), manager_->page_size_};
}

void PinnedPage::release() {
  if (frame_ != nullptr) manager_->unpin(frame_);
  frame_ = nullptr;
  manager_ = nullptr;
}

// ---------------------------------------------------------------------------
// Construction and registration

BufferManager::BufferManager(uint64_t page_size, uint64_t capacity,
                             std::shared_ptr<std::atomic<uint64_t>> memory_in_use)
    : page_size_(page_size), capacity_(capacity), memory_in_use_(std::move(memory_in_use)) {
  if (page_size_ == 0) throw std::invalid_argument("buffer manager page size must not be 0");
  if (!memory_in_use_) memory_in_use_ = std::make_shared<std::atomic<uint64_t>>(0);
}

BufferManager::~BufferManager() { memory_in_use_->fetch_sub((frames_.size() + orphans_.size()) * page_size_); }

uint32_t BufferManager::file_id_locked(std::string_view name) {
  if (auto it = file_ids_.find(name); it != file_ids_.end()) return it->second;
  const auto id = static_cast<uint32_t>(files_.size());
  auto entry = std::make_unique<FileEntry>();
  entry->name = std::string(name);
  files_.push_back(std::move(entry));
  file_ids_.emplace(std::string(name), id);
  return id;
}

std::optional<uint32_t> BufferManager::find_file_locked(std::string_view name) const {
  if (auto it = file_ids_.find(name); it != file_ids_.end()) return it->second;
  return std::nullopt;
}

void BufferManager::register_file(std::string_view name, const std::filesystem::path& path) {
  const auto info = file_io::status(path);
  const uint64_t pages = info ? info->size / page_size_ : 0;
  std::lock_guard lock(mutex_);
  FileEntry& entry = *files_[file_id_locked(name)];
  entry.registered = true;
  entry.page_count = pages;
  // Always a fresh descriptor: the file at the path may have been removed
  // and written anew since the last registration, and a kept descriptor
  // would still reach the removed file.
  std::lock_guard handle_lock(entry.handle_mutex);
  entry.handle.reset();
  entry.path = path;
}

std::optional<uint64_t> BufferManager::registered_page_count(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto id = find_file_locked(name);
  if (!id || !files_[*id]->registered) return std::nullopt;
  return files_[*id]->page_count;
}

// ---------------------------------------------------------------------------
// File I/O (never under `mutex_`)

std::expected<std::shared_ptr<BufferManager::FileHandle>, IoError> BufferManager::handle_for(FileEntry& entry,
                                                                                            bool for_write) {
  std::lock_guard lock(entry.handle_mutex);
  if (entry.handle && (entry.handle->writable || !for_write)) return entry.handle;
  if (entry.path.empty()) return std::shared_ptr<FileHandle>();
  auto handle = std::make_shared<FileHandle>();
  if (for_write) {
    auto file = file_io::open(entry.path, {.access = file_io::Access::ReadWrite, .create = file_io::Create::IfMissing});
    if (!file) return std::unexpected(std::move(file.error()));
    handle->file = std::move(*file);
    handle->writable = true;
  } else {
    auto file = file_io::open(entry.path, {.access = file_io::Access::ReadWrite});
    handle->writable = file.has_value();
    if (!file && (file.error().code == EACCES || file.error().code == EROFS)) {
      file = file_io::open(entry.path, {.access = file_io::Access::Read});
    }
    if (!file) {
      // A file that does not exist yet reads as zeros; nothing is cached so
      // that a later creation is seen.
      if (file.error().code == ENOENT) return std::shared_ptr<FileHandle>();
      return std::unexpected(std::move(file.error()));
    }
    handle->file = std::move(*file);
  }
  entry.handle = handle;
  return handle;
}

std::expected<void, IoError> BufferManager::read_run(FileEntry& entry, uint64_t first_page,
                                                     std::span<uint8_t* const> buffers) {
  auto handle = handle_for(entry, false);
  if (!handle) return std::unexpected(handle.error());
  if (!*handle) {
    for (uint8_t* b : buffers) std::memset(b, 0, page_size_);
    return {};
  }
  // `read_at` stops early only at the end of the file: what the file lacks
  // reads as zeros.
  auto read = file_io::read_at((*handle)->file, buffers, page_size_, first_page * page_size_);
  if (!read) return std::unexpected(std::move(read.error()));
  for (size_t i = 0; i < buffers.size(); ++i) {
    const uint64_t begin = i * page_size_;
    if (*read >= begin + page_size_) continue;
    const uint64_t kept = *read > begin ? *read - begin : 0;
    std::memset(buffers[i] + kept, 0, page_size_ - kept);
  }
  return {};
}

std::expected<void, IoError> BufferManager::write_at(FileEntry& entry, uint64_t page, std::span<const uint8_t> bytes) {
  auto handle = handle_for(entry, true);
  if (!handle) return std::unexpected(handle.error());
  if (!*handle) return std::unexpected(IoError::other(fmt::format("internal error: page file '{}' has no path", entry.name)));
  auto written = file_io::write_all_at((*handle)->file, bytes, page * page_size_);
  // Marked after the write: a sync that clears the mark first still finds
  // the written bytes.
  (*handle)->unsynced.store(true);
  if (written) {
    (*handle)->extend_to(page * page_size_ + bytes.size());
  } else {
    (*handle)->size.store(FileHandle::kUnknownSize);  // a part may have landed
  }
  return written;
}

std::expected<void, IoError> BufferManager::zero_on_disk(FileEntry& entry, uint64_t page) {
  auto handle = handle_for(entry, false);
  if (!handle) return std::unexpected(handle.error());
  if (!*handle) return {};  // no file yet: every page of it reads as zeros
  auto length = (*handle)->length();
  if (!length) return std::unexpected(std::move(length.error()));
  // A page at or past the end reads as zeros already; it reaches the file
  // when it is written back (or when its file is set to its page count).
  if (*length <= page * page_size_) return {};
  const std::vector<uint8_t> zeros(page_size_, 0);
  return write_at(entry, page, zeros);
}

// ---------------------------------------------------------------------------
// Frames, pins and the clock

void BufferManager::pin_locked(BufferFrame* frame) {
  if (frame->pin_count++ == 0) ++pinned_count_;
}

void BufferManager::unpin_locked(BufferFrame* frame) {
  if (frame->pin_count == 0) return;
  if (--frame->pin_count != 0) return;
  if (frame->orphan) {
    // No longer cached: left the statistics at its discard, except for a
    // write into it since then.
    if (frame->dirty.exchange(false)) dirty_count_.fetch_sub(1);
    memory_in_use_->fetch_sub(page_size_);
    std::erase_if(orphans_, [frame](const auto& owned) { return owned.get() == frame; });
    return;
  }
  --pinned_count_;
}

void BufferManager::release_failed_locked(BufferFrame* frame) {
  if (frame->orphan || frame->pin_count > 1) {
    unpin_locked(frame);
    return;
  }
  unpin_locked(frame);
  remove_frame_locked(frame);
}

void BufferManager::discard_locked(BufferFrame* frame) {
  if (frame->pin_count == 0 && frame->state == BufferFrame::State::Ready) {
    remove_frame_locked(frame);
    return;
  }
  if (frame->dirty.exchange(false)) dirty_count_.fetch_sub(1);
  if (frame->pin_count != 0) --pinned_count_;
  if (hand_ == frame->ring_pos) ++hand_;
  ring_.erase(frame->ring_pos);
  auto it = frames_.find(Key{frame->file, frame->page});
  frame->orphan = true;
  orphans_.push_back(std::move(it->second));
  frames_.erase(it);
  files_[frame->file]->cached.erase(frame->page);
}

void BufferManager::unpin(BufferFrame* frame) {
  std::lock_guard lock(mutex_);
  unpin_locked(frame);
}

BufferFrame* BufferManager::insert_frame_locked(uint32_t file, uint64_t page, std::unique_ptr<uint8_t[]> buffer) {
  auto frame = std::make_unique<BufferFrame>();
  // Every frame is filled whole (read, or zeroed) before anyone sees it.
  frame->data = buffer ? std::move(buffer) : std::make_unique_for_overwrite<uint8_t[]>(page_size_);
  frame->file = file;
  frame->page = page;
  frame->referenced = true;
  frame->state = BufferFrame::State::Loading;
  BufferFrame* raw = frame.get();
  raw->ring_pos = ring_.insert(ring_.end(), raw);
  pin_locked(raw);
  frames_[Key{file, page}] = std::move(frame);
  files_[file]->cached[page] = raw;
  memory_in_use_->fetch_add(page_size_);
  return raw;
}

std::unique_ptr<uint8_t[]> BufferManager::remove_frame_locked(BufferFrame* frame) {
  if (hand_ == frame->ring_pos) ++hand_;  // the hand moves on to the following entry
  ring_.erase(frame->ring_pos);
  if (frame->pin_count != 0) --pinned_count_;
  if (frame->dirty.load()) dirty_count_.fetch_sub(1);
  auto it = frames_.find(Key{frame->file, frame->page});
  std::unique_ptr<uint8_t[]> buffer = std::move(it->second->data);
  files_[frame->file]->cached.erase(frame->page);
  frames_.erase(it);  // frees the frame
  memory_in_use_->fetch_sub(page_size_);
  return buffer;
}

BufferFrame* BufferManager::find_victim_locked() {
  for (size_t examined = 0, limit = ring_.size() + 1; examined < limit; ++examined) {
    if (hand_ == ring_.end()) hand_ = ring_.begin();
    BufferFrame* frame = *hand_;
    if (frame->pin_count != 0 || frame->state != BufferFrame::State::Ready) {
      ++hand_;
      continue;
    }
    if (frame->referenced) {
      frame->referenced = false;
      ++hand_;
      continue;
    }
    return frame;
  }
  return nullptr;
}

std::expected<void, IoError> BufferManager::write_back(BufferFrame* frame) {
  std::lock_guard latch(frame->latch);
  if (!frame->dirty.load()) return {};
  FileEntry* entry;
  {
    std::lock_guard lock(mutex_);
    entry = files_[frame->file].get();
    if (frame->orphan) return {};  // discarded: its page is dropped unwritten
    if (!entry->registered) {
      return std::unexpected(
          IoError::other(fmt::format("internal error: page write to unregistered file '{}'", entry->name)));
    }
    ++entry->writes_in_flight;
  }
  auto written = write_at(*entry, frame->page, std::span<const uint8_t>(frame->data.get(), page_size_));
  {
    std::lock_guard lock(mutex_);
    --entry->writes_in_flight;
  }
  written_.notify_all();
  if (!written) return written;
  // A discard during the write has cleared the flag and its count already.
  if (frame->dirty.exchange(false)) dirty_count_.fetch_sub(1);
  flush_count_.fetch_add(1);
  return {};
}

std::expected<BufferFrame*, IoError> BufferManager::acquire(uint32_t file, uint64_t page, Mode mode,
                                                            std::span<const uint8_t> image) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto it = frames_.find(Key{file, page}); it != frames_.end()) {
      BufferFrame* frame = it->second.get();
      pin_locked(frame);
      frame->referenced = true;
      if (frame->state == BufferFrame::State::Loading) {
        loaded_.wait(lock, [&] { return frame->state != BufferFrame::State::Loading; });
      }
      if (frame->state == BufferFrame::State::Failed) {
        // The loader's error is its own; load again to report ours.
        release_failed_locked(frame);
        continue;
      }
      return use_cached(lock, frame, file, page, mode, image);
    }

    // Miss: make room first.
    auto room = make_room_locked(lock, file, page);
    if (!room) return std::unexpected(room.error());
    if (!room->has_value()) continue;  // the table changed while the mutex was let go
    return load_missing(lock, file, page, mode, image, std::move(**room));
  }
}

// A hit: the frame is pinned, referenced and past loading. Load hands it
// over as it is (still under the mutex); Image and FreshZero let the mutex
// go first and then overwrite it under its latch, FreshZero also zeroing
// the page on disk after the frame.
std::expected<BufferFrame*, IoError> BufferManager::use_cached(std::unique_lock<std::mutex>& lock,
                                                               BufferFrame* frame, uint32_t file, uint64_t page,
                                                               Mode mode, std::span<const uint8_t> image) {
  FileEntry& entry = *files_[file];
  if (mode == Mode::Load) {
    entry.previous_access = entry.last_access;
    entry.last_access = page;
    return frame;
  }
  lock.unlock();
  if (mode == Mode::Image) {
    // Under the latch, so no write-back copies out half of it.
    std::lock_guard latch(frame->latch);
    std::memcpy(frame->data.get(), image.data(), page_size_);
    return frame;
  }
  {
    std::lock_guard latch(frame->latch);
    std::memset(frame->data.get(), 0, page_size_);
    if (frame->dirty.exchange(false)) dirty_count_.fetch_sub(1);
  }
  auto zeroed = zero_on_disk(entry, page);
  if (!zeroed) {
    unpin(frame);
    return std::unexpected(zeroed.error());
  }
  return frame;
}

// A miss on a full cache evicts one victim, writing it back first when it
// is dirty (with the mutex let go for the write, the victim pinned). The
// answer is the evicted frame's buffer for reuse (null when nothing was
// evicted), or nullopt when the table changed meanwhile and the caller
// must look for the page again. Returns with the mutex held.
std::expected<std::optional<std::unique_ptr<uint8_t[]>>, IoError> BufferManager::make_room_locked(
    std::unique_lock<std::mutex>& lock, uint32_t file, uint64_t page) {
  std::unique_ptr<uint8_t[]> spare;
  if (frames_.size() >= capacity_ && !ring_.empty()) {
    BufferFrame* victim = find_victim_locked();
    if (victim != nullptr && victim->dirty.load()) {
      pin_locked(victim);
      lock.unlock();
      auto written = write_back(victim);
      lock.lock();
      // A victim discarded meanwhile (`drop_file`, `set_file_pages`) is
      // an orphan that this unpin may free: it is no victim any more.
      // Its page was dropped unwritten by design, so its write-back result
      // does not matter, and it already left the table: look again.
      const bool discarded = victim->orphan;
      unpin_locked(victim);
      if (discarded) return std::nullopt;
      if (!written) return std::unexpected(written.error());
      if (frames_.contains(Key{file, page})) return std::nullopt;  // loaded by another thread meanwhile
      if (victim->pin_count != 0 || victim->dirty.load()) victim = nullptr;  // taken again: keep it
    }
    if (victim != nullptr) spare = remove_frame_locked(victim);
  }
  return std::optional<std::unique_ptr<uint8_t[]>>(std::move(spare));
}

// Comes after `make_room_locked`, under the mutex: inserts the page's frame
// (loading, pinned) and the read-ahead frames, lets the mutex go for the
// I/O, and takes it again to publish every frame's state.
std::expected<BufferFrame*, IoError> BufferManager::load_missing(std::unique_lock<std::mutex>& lock, uint32_t file,
                                                                 uint64_t page, Mode mode,
                                                                 std::span<const uint8_t> image,
                                                                 std::unique_ptr<uint8_t[]> spare) {
  if (mode == Mode::Load) load_count_.fetch_add(1);
  BufferFrame* frame = insert_frame_locked(file, page, std::move(spare));
  FileEntry& entry = *files_[file];
  std::vector<BufferFrame*> ahead;
  if (mode == Mode::Load) ahead = note_load_locked(entry, file, page);
  lock.unlock();

  std::vector<bool> ahead_ok(ahead.size(), true);
  std::expected<void, IoError> result = fill_frames(entry, frame, page, mode, image, ahead, ahead_ok);

  lock.lock();
  return publish_frames_locked(frame, ahead, ahead_ok, result);
}

// Comes right after the requested page's frame went in: records the access
// and, on a sequential one, inserts loading frames for the pages that
// follow while the cache has room.
std::vector<BufferFrame*> BufferManager::note_load_locked(FileEntry& entry, uint32_t file, uint64_t page) {
  std::vector<BufferFrame*> ahead;
  entry.previous_access = entry.last_access;
  entry.last_access = page;
  if (read_ahead_ && read_ahead_pages_ != 0 && entry.previous_access && *entry.previous_access + 1 == page) {
    for (uint64_t i = 1; i <= read_ahead_pages_; ++i) {
      if (frames_.contains(Key{file, page + i})) continue;
      if (frames_.size() >= capacity_) break;
      load_count_.fetch_add(1);
      ahead.push_back(insert_frame_locked(file, page + i, nullptr));
    }
  }
  return ahead;
}

// I/O outside the mutex, on frames nobody else sees before they are
// published: the requested page and the read-ahead pages that follow it
// directly in one vectored read, the rest one by one. A failed read-ahead
// run clears its entries of `ahead_ok`; the answer is the requested page's.
std::expected<void, IoError> BufferManager::fill_frames(FileEntry& entry, BufferFrame* frame, uint64_t page,
                                                        Mode mode, std::span<const uint8_t> image,
                                                        std::span<BufferFrame* const> ahead,
                                                        std::vector<bool>& ahead_ok) {
  std::expected<void, IoError> result;
  if (mode == Mode::FreshZero) {
    std::memset(frame->data.get(), 0, page_size_);
    result = zero_on_disk(entry, page);
  } else if (mode == Mode::Image) {
    // Filled while still loading: nobody sees the frame before this.
    std::memcpy(frame->data.get(), image.data(), page_size_);
  }
  std::vector<uint8_t*> run;
  if (mode == Mode::Load) run.push_back(frame->data.get());
  uint64_t run_start = page;
  size_t run_first_ahead = 0;
  auto finish_run = [&](size_t end_ahead) {
    if (run.empty()) return;
    auto read = read_run(entry, run_start, run);
    if (!read) {
      if (mode == Mode::Load && run_start == page) result = std::unexpected(read.error());
      for (size_t k = run_first_ahead; k < end_ahead; ++k) ahead_ok[k] = false;
    }
    run.clear();
  };
  uint64_t next = mode == Mode::Load ? page + 1 : page;
  for (size_t k = 0; k < ahead.size(); ++k) {
    if (ahead[k]->page != next) {
      finish_run(k);
      run_start = ahead[k]->page;
      run_first_ahead = k;
    }
    run.push_back(ahead[k]->data.get());
    next = ahead[k]->page + 1;
  }
  finish_run(ahead.size());
  return result;
}

// Comes after `fill_frames`, with the mutex taken again: read-ahead frames
// become ready (and unpinned) or failed, then the requested frame, and
// waiters on `loaded_` are woken.
std::expected<BufferFrame*, IoError> BufferManager::publish_frames_locked(BufferFrame* frame,
                                                                          std::span<BufferFrame* const> ahead,
                                                                          const std::vector<bool>& ahead_ok,
                                                                          const std::expected<void, IoError>& result) {
  for (size_t k = 0; k < ahead.size(); ++k) {
    BufferFrame* extra = ahead[k];
    extra->state = ahead_ok[k] ? BufferFrame::State::Ready : BufferFrame::State::Failed;
    if (ahead_ok[k]) unpin_locked(extra);
    else release_failed_locked(extra);
  }
  if (!result) {
    frame->state = BufferFrame::State::Failed;
    release_failed_locked(frame);
    loaded_.notify_all();
    return std::unexpected(result.error());
  }
  frame->state = BufferFrame::State::Ready;
  loaded_.notify_all();
  return frame;
}

// ---------------------------------------------------------------------------
// Public page operations

std::expected<PinnedPage, IoError> BufferManager::pin_page(std::string_view name, uint64_t page) {
  uint32_t file;
  {
    std::lock_guard lock(mutex_);
    file = file_id_locked(name);
  }
  auto frame = acquire(file, page, Mode::Load);
  if (!frame) return std::unexpected(frame.error());
  return PinnedPage(this, *frame);
}

std::expected<std::vector<uint8_t>, IoError> BufferManager::read_page(std::string_view name, uint64_t page) {
  auto pinned = pin_page(name, page);
  if (!pinned) return std::unexpected(pinned.error());
  auto latch = pinned->latch();
  const auto bytes = pinned->data();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::expected<PinnedPage, IoError> BufferManager::pin_new_page(std::string_view name, uint64_t page) {
  uint32_t file;
  {
    std::lock_guard lock(mutex_);
    const auto id = find_file_locked(name);
    if (!id || !files_[*id]->registered) {
      return std::unexpected(IoError::other(fmt::format("internal error: page write to unregistered file '{}'", name)));
    }
    file = *id;
  }
  auto frame = acquire(file, page, Mode::FreshZero);
  if (!frame) return std::unexpected(frame.error());
  return PinnedPage(this, *frame);
}

std::expected<void, IoError> BufferManager::put_page(std::string_view name, uint64_t page,
                                                     std::span<const uint8_t> image) {
  if (image.size() != page_size_) {
    return std::unexpected(IoError::other(fmt::format("internal error: page image of {} bytes for '{}'", image.size(), name)));
  }
  uint32_t file;
  {
    std::lock_guard lock(mutex_);
    file = file_id_locked(name);
  }
  auto frame = acquire(file, page, Mode::Image, image);
  if (!frame) return std::unexpected(frame.error());
  PinnedPage pinned(this, *frame);
  auto latch = pinned.latch();
  (void)pinned.mutable_data();  // marks it dirty
  return {};
}

void BufferManager::unpin_page(std::string_view name, uint64_t page) {
  std::lock_guard lock(mutex_);
  const auto id = find_file_locked(name);
  if (!id) return;
  if (auto it = frames_.find(Key{*id, page}); it != frames_.end()) unpin_locked(it->second.get());
}

std::expected<void, IoError> BufferManager::write_page(std::string_view name, uint64_t page,
                                                       std::span<const uint8_t> bytes) {
  FileEntry* entry;
  {
    std::lock_guard lock(mutex_);
    const auto id = find_file_locked(name);
    if (!id || !files_[*id]->registered) {
      return std::unexpected(IoError::other(fmt::format("internal error: page write to unregistered file '{}'", name)));
    }
    entry = files_[*id].get();
  }
  return write_at(*entry, page, bytes);
}

std::expected<std::vector<uint8_t>, IoError> BufferManager::load_page(std::string_view name, uint64_t page) {
  std::vector<uint8_t> bytes(page_size_, 0);
  FileEntry* entry;
  {
    std::lock_guard lock(mutex_);
    const auto id = find_file_locked(name);
    if (!id || !files_[*id]->registered) return bytes;
    entry = files_[*id].get();
  }
  uint8_t* buffer = bytes.data();
  auto read = read_run(*entry, page, std::span<uint8_t* const>(&buffer, 1));
  if (!read) return std::unexpected(read.error());
  return bytes;
}

std::expected<void, IoError> BufferManager::read_pages(std::string_view name, uint64_t first, uint64_t count,
                                                       std::span<uint8_t> out) {
  if (out.size() < count * page_size_) {
    return std::unexpected(IoError::other(
        fmt::format("internal error: {} bytes cannot take {} pages of {} bytes", out.size(), count, page_size_)));
  }
  FileEntry* entry;
  uint32_t file;
  {
    std::lock_guard lock(mutex_);
    const auto id = find_file_locked(name);
    if (!id || !files_[*id]->registered) {
      std::memset(out.data(), 0, count * page_size_);
      return {};
    }
    file = *id;
    entry = files_[*id].get();
  }
  std::vector<uint8_t*> buffers(count);
  for (uint64_t i = 0; i < count; ++i) buffers[i] = out.data() + i * page_size_;
  if (count != 0) {
    if (auto read = read_run(*entry, first, buffers); !read) return read;
  }
  // Frames cached now may hold writes the file lacks: theirs win.
  std::vector<BufferFrame*> cached;
  {
    std::lock_guard lock(mutex_);
    if (frames_.empty()) return {};
    for (uint64_t i = 0; i < count; ++i) {
      auto it = frames_.find(Key{file, first + i});
      if (it == frames_.end() || it->second->state != BufferFrame::State::Ready) continue;
      pin_locked(it->second.get());
      cached.push_back(it->second.get());
    }
  }
  for (BufferFrame* frame : cached) {
    {
      std::lock_guard latch(frame->latch);
      std::memcpy(buffers[frame->page - first], frame->data.get(), page_size_);
    }
    unpin(frame);
  }
  return {};
}

std::expected<void, IoError> BufferManager::read_page_part(std::string_view name, uint64_t page, uint64_t offset,
                                                           std::span<uint8_t> out) {
  if (offset > page_size_ || out.size() > page_size_ - offset) {
    return std::unexpected(IoError::other(fmt::format(
        "internal error: bytes [{}, {}) are not inside a page of {} bytes", offset, offset + out.size(), page_size_)));
  }
  FileEntry* entry;
  uint32_t file;
  {
    std::lock_guard lock(mutex_);
    const auto id = find_file_locked(name);
    if (!id || !files_[*id]->registered) {
      std::memset(out.data(), 0, out.size());
      return {};
    }
    file = *id;
    entry = files_[*id].get();
  }
  if (out.empty()) return {};
  auto handle = handle_for(*entry, false);
  if (!handle) return std::unexpected(handle.error());
  if (!*handle) {
    std::memset(out.data(), 0, out.size());
    return {};
  }
  uint8_t* const buffer = out.data();
  auto read = file_io::read_at((*handle)->file, std::span<uint8_t* const>(&buffer, 1), out.size(),
                               page * page_size_ + offset);
  if (!read) return std::unexpected(std::move(read.error()));
  // What the file lacks reads as zeros.
  if (*read < out.size()) std::memset(out.data() + *read, 0, out.size() - *read);
  // A frame cached now may hold writes the file lacks: its bytes win.
  BufferFrame* cached = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (frames_.empty()) return {};
    auto it = frames_.find(Key{file, page});
    if (it == frames_.end() || it->second->state != BufferFrame::State::Ready) return {};
    pin_locked(it->second.get());
    cached = it->second.get();
  }
  {
    std::lock_guard latch(cached->latch);
    std::memcpy(out.data(), cached->data.get() + offset, out.size());
  }
  unpin(cached);
  return {};
}

std::expected<void, IoError> BufferManager::set_file_pages(std::string_view name, uint64_t pages) {
  FileEntry* entry;
  {
    std::unique_lock lock(mutex_);
    const auto id = find_file_locked(name);
    if (!id || !files_[*id]->registered) return {};
    entry = files_[*id].get();
    // A write-back under way lands before the cut; later ones find their
    // frame discarded and skip it.
    written_.wait(lock, [entry] { return entry->writes_in_flight == 0; });
    if (!entry->registered) return {};
    std::vector<BufferFrame*> doomed;
    for (auto it = entry->cached.lower_bound(pages); it != entry->cached.end(); ++it) doomed.push_back(it->second);
    for (BufferFrame* frame : doomed) discard_locked(frame);
    entry->page_count = std::min(entry->page_count, pages);
  }
  auto handle = handle_for(*entry, pages != 0);
  if (!handle) return std::unexpected(handle.error());
  if (!*handle) return {};
  auto length = (*handle)->length();
  if (!length) return std::unexpected(std::move(length.error()));
  if (*length == pages * page_size_) return {};
  auto cut = file_io::truncate((*handle)->file, pages * page_size_);
  (*handle)->unsynced.store(true);
  (*handle)->size.store(cut ? pages * page_size_ : FileHandle::kUnknownSize);
  return cut;
}

void BufferManager::drop_file(std::string_view name) {
  std::unique_lock lock(mutex_);
  const auto id = find_file_locked(name);
  if (!id) return;
  // A write-back under way lands before the drop; later ones find their
  // frame discarded and skip it, so nothing reaches the file afterwards.
  written_.wait(lock, [this, id = *id] { return files_[id]->writes_in_flight == 0; });
  std::vector<BufferFrame*> doomed;
  for (const auto& [page, frame] : files_[*id]->cached) doomed.push_back(frame);
  // A pinned frame cannot be freed under its holder: it leaves the table
  // now (so a new file of the same name never sees it) and is freed later.
  for (BufferFrame* frame : doomed) discard_locked(frame);
  FileEntry& entry = *files_[*id];
  entry.registered = false;
  entry.page_count = 0;
  entry.last_access.reset();
  entry.previous_access.reset();
  std::lock_guard handle_lock(entry.handle_mutex);
  entry.handle.reset();
  entry.path.clear();
}

void BufferManager::set_read_ahead(bool enabled) {
  std::lock_guard lock(mutex_);
  read_ahead_ = enabled;
}

void BufferManager::set_read_ahead_pages(uint64_t pages) {
  std::lock_guard lock(mutex_);
  read_ahead_pages_ = pages;
}

BufferStats BufferManager::stats() const {
  std::lock_guard lock(mutex_);
  return BufferStats{page_size_,       capacity_,         frames_.size(),     dirty_count_.load(),
                     pinned_count_,    load_count_.load(), flush_count_.load(), sync_count_.load()};
}

bool BufferManager::is_cached(std::string_view name, uint64_t page) const {
  std::lock_guard lock(mutex_);
  const auto id = find_file_locked(name);
  return id && frames_.contains(Key{*id, page});
}

std::optional<int32_t> BufferManager::pin_count(std::string_view name, uint64_t page) const {
  std::lock_guard lock(mutex_);
  const auto id = find_file_locked(name);
  if (!id) return std::nullopt;
  auto it = frames_.find(Key{*id, page});
  if (it == frames_.end()) return std::nullopt;
  return it->second->pin_count;
}

}  // namespace tolv
