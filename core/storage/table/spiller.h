// `Spiller`: the storage's one writer of spill files. When the cells a
// node group holds in memory take more bytes than the threshold
// (`NodeGroup::held_bytes`: typed buffers and boxed values as they are),
// the group writes them to a fresh file "spill_{:05}.jsonl" in the spill
// directory and reads every such file back right after the append that
// caused it (`NodeGroup`).
//
// Spill file: one line per row, in row order; each line the compact JSON
// array of the row's values (the JSON form of `Value`), one element per
// column, then "\n".
//
// One spiller serves the whole storage: a new threshold changes only the
// threshold (the directory and the file counter stay), so groups created
// under an older threshold share the same file numbering. File names never
// collide: a file is created only when its name is free (a name left by an
// earlier process is skipped). Dropping the last reference removes the
// directory with everything in it; errors are ignored.
//
// Thread safety: the counter and the threshold are atomic; any thread may
// call any method.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/common/errors.h"
#include "core/common/file/file_io.h"

namespace tolv {

class Spiller {
 public:
  // Creates `dir` with its missing parents (mode 0777 before the umask); an
  // error here is ignored and shows up later as a failed spill.
  static std::shared_ptr<Spiller> create(std::filesystem::path dir, uint64_t threshold);
  ~Spiller();
  Spiller(const Spiller&) = delete;
  Spiller& operator=(const Spiller&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // 0 disables spilling.
  uint64_t threshold() const { return threshold_.load(std::memory_order_relaxed); }
  void set_threshold(uint64_t threshold) { threshold_.store(threshold, std::memory_order_relaxed); }

  // The file name of number `n`: "spill_{:05}.jsonl".
  static std::string file_name(uint64_t n);

  // Creates a new, empty spill file under a name no other file has, taking
  // numbers from the counter (which starts at 1). Returns the open file
  // (closed when `file` goes) and its path. StorageError::Spiller "Failed to create spill
  // file {}: {}" (path, system error text).
  struct NewFile {
    FileDescriptor file;
    std::string path;
  };
  std::expected<NewFile, StorageError> create_file();

 private:
  Spiller(std::filesystem::path dir, uint64_t threshold) : dir_(std::move(dir)), threshold_(threshold) {}

  std::filesystem::path dir_;
  std::atomic<uint64_t> next_file_{1};
  std::atomic<uint64_t> threshold_;
};

}  // namespace tolv
