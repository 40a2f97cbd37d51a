// Crash images of a database directory: copies of the directory as a crash
// at a chosen moment would leave it, and the state a copy opens with.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/common/file/file_io.h"
#include "core/storage/persist/persistence.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {

// A cell's debug text; a long text by its length only.
inline void describe_cell(std::string& out, const Value& value) {
  if (value.kind() == ValueKind::String && value.as_string().size() > 40) {
    out += fmt::format("String(<{} bytes>) ", value.as_string().size());
    return;
  }
  value.fmt_debug(out);
  out += ' ';
}

// The names of the catalog's other entries (indexes, sequences), then every
// node and rel table with its column names and its live rows (edges with
// their endpoints) cell by cell; or the open's error.
inline std::string describe_database(const std::filesystem::path& path) {
  auto opened = EngineDatabase::open(path.string());
  if (!opened) return "open failed: " + opened.error();
  const std::shared_ptr<EngineDatabase> db = *opened;
  std::string out;
  std::vector<std::pair<std::string, std::vector<std::string>>> tables;
  {
    std::lock_guard lock(db->catalog()->mutex);
    for (const auto& [id, entry] : db->catalog()->catalog.entries()) {
      if (entry.kind() != CatalogEntryKind::NodeTable && entry.kind() != CatalogEntryKind::RelTable) {
        out += fmt::format("entry {}\n", entry.name());
        continue;
      }
      std::vector<std::string> columns;
      for (const CatalogColumn& c : *entry.columns()) columns.push_back(c.name);
      tables.emplace_back(entry.name(), std::move(columns));
    }
    for (const auto& [name, index] : db->catalog()->catalog.fts_indexes()) out += fmt::format("full-text index {}\n", name);
  }
  TableRegistry& registry = *db->storage()->registry();
  for (const auto& [name, columns] : tables) {
    out += fmt::format("{}({})\n", name, fmt::join(columns, ", "));
    if (auto node = registry.node_table_by_name(name)) {
      for (uint64_t r = 0; r < (*node)->num_rows(); ++r) {
        if ((*node)->is_deleted(r)) continue;
        for (size_t c = 0; c < columns.size(); ++c) describe_cell(out, (*node)->value_at(r, c).value_or(Value::null()));
        out += '\n';
      }
    } else if (auto rel = registry.rel_table_by_name(name)) {
      for (uint64_t e = 0; e < (*rel)->edges().size(); ++e) {
        if ((*rel)->edges()[e].first == kDeletedEndpoint) continue;
        // Source, destination, then the property columns.
        for (size_t c = 0; c < columns.size() + 2; ++c) describe_cell(out, rel_column_value(**rel, c, e));
        out += '\n';
      }
    } else {
      out += "(no storage table)\n";
    }
  }
  return out;
}

// Copies the files of the database in `dir` as a crash now would leave
// them (the open database keeps running on the original).
inline void copy_database_files(const std::filesystem::path& dir, const std::filesystem::path& image) {
  std::filesystem::remove_all(image);
  std::filesystem::copy(dir, image, std::filesystem::copy_options::recursive);
}

// While alive, copies the database directory `dir` before every call that
// changes its files (and every one on a descriptor, which may be its files'):
// image i, "{images}/crash{i}", is the directory a crash just before the
// i-th operation leaves (a killed process leaves every call it made).
class CrashImages {
 public:
  CrashImages(std::filesystem::path dir, std::filesystem::path images)
      : dir_(std::move(dir)), images_(std::move(images)) {
    std::filesystem::create_directories(images_);
    file_io::set_operation_observer([this](std::string_view call, const std::filesystem::path& path) {
      if (!path.empty() && path.parent_path() != dir_) return;
      // A sync changes nothing a killed process leaves: the copy before the
      // next call holds the same files.
      if (call == "sync" || call == "data_sync" || call == "sync_directory") return;
      std::lock_guard lock(mutex_);
      copy_database_files(dir_, image(points_.size()));
      points_.push_back(fmt::format("{} {}", call, path.filename().string()));
    });
  }
  ~CrashImages() { stop(); }
  CrashImages(const CrashImages&) = delete;
  CrashImages& operator=(const CrashImages&) = delete;

  void stop() { file_io::set_operation_observer(nullptr); }
  // The call each image was taken before ("rename col_3_0", "write_at ").
  const std::vector<std::string>& points() const { return points_; }
  std::filesystem::path image(size_t i) const { return images_ / fmt::format("crash{}", i); }

 private:
  std::filesystem::path dir_;
  std::filesystem::path images_;
  std::mutex mutex_;
  std::vector<std::string> points_;
};

}  // namespace tolv::test
