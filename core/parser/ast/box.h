// Box<T>: the owning, copyable, never-null holder of one child record of the
// syntax tree.  Copying a Box copies the child (and so its whole subtree);
// moving it hands the child over and leaves the source empty, a state that
// only destruction, assignment and `has_value()` may see.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/common/text/debug_text.h"

namespace tolv::ast {

template <typename T>
class Box {
 public:
  explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  T* get() { return ptr_.get(); }
  const T* get() const { return ptr_.get(); }
  // False only for a moved-from Box.
  bool has_value() const { return ptr_ != nullptr; }
  // Hands the child's ownership out (for non-recursive teardown).
  std::unique_ptr<T> release() { return std::move(ptr_); }

  // The child's debug text, nothing around it.
  void fmt_debug(std::string& out) const { append_debug(out, *ptr_); }

 private:
  std::unique_ptr<T> ptr_;
};

}  // namespace tolv::ast
