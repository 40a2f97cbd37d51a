// Temporary directories and raw file access for the paged-storage tests.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolv::testing {

// Owns one fresh directory for its lifetime: the constructor makes it, the destructor deletes it
// with everything inside.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tolv-paged-XXXXXX").string();
    // mkdtemp fills in the X's in templ's own buffer, so templ holds the final name afterwards; on
    // failure path_ stays empty.
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian on any host: bytes 01 02 00 00 give 513. The caller ensures at + 4 <=
// bytes.size(), since nothing is checked here.
inline uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The low half comes first; needs eight bytes from at.
inline uint64_t u64_at(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint64_t>(u32_at(bytes, at)) | static_cast<uint64_t>(u32_at(bytes, at + 4)) << 32;
}

// Descriptors of this process open on files in `dir` that have no name
// (unlinked, or made without one).
inline size_t open_unnamed_files_in(const std::filesystem::path& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    // Linux ends the link target of an unlinked file with " (deleted)". The added "/" keeps a
    // sibling such as /tmp/ab from matching /tmp/a.
    if (!ec && target.string().starts_with(dir.string() + "/") && target.string().ends_with(" (deleted)")) ++n;
  }
  return n;
}

}  // namespace tolv::testing
