// One list of the failure tracking: items pushed at the end and cut back to
// an earlier length, many times per parse.
//
// The length is a plain 32-bit member (rule entries note it on every call)
// and storage is kept when the list is cut, so pushes allocate only when the
// list outgrows every earlier length.  Throws std::bad_alloc when it cannot
// grow.  Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

namespace tolv::parser {

class TrackList {
 public:
  std::uint32_t size() const { return size_; }
  const std::uint32_t* data() const { return storage_.data(); }
  const std::uint32_t* begin() const { return storage_.data(); }
  const std::uint32_t* end() const { return storage_.data() + size_; }

  void reserve(std::size_t n) { storage_.reserve(n); }
  void push(std::uint32_t item) {
    if (size_ == storage_.size()) {
      storage_.push_back(item);
    } else {
      storage_[size_] = item;
    }
    ++size_;
  }
  // Cuts the list to `n` items (no change when it is not longer).
  void truncate(std::uint32_t n) {
    if (n < size_) size_ = n;
  }
  void clear() { size_ = 0; }

 private:
  std::vector<std::uint32_t> storage_;
  std::uint32_t size_ = 0;
};

}  // namespace tolv::parser
