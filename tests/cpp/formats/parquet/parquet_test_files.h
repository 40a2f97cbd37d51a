// Helpers of the Parquet tests: a scratch folder and files written with
// Arrow's own Parquet writer, so the reader is tested on files it did not
// make.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/json/from_string.h>
#include <gtest/gtest.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

namespace tolv::testing {

// Constructing an object creates the folder and destroying it deletes the folder with everything
// inside, so a path from file() is usable only while the object lives.
class ScratchDir {
 public:
  ScratchDir() {
    // The process id keeps test programs running at the same time apart, and the counter keeps
    // objects within one process apart: the third object of process 812 gets "tolv-parquet-812-2".
    path_ = std::filesystem::temp_directory_path() /
            ("tolv-parquet-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

inline std::shared_ptr<arrow::Array> json_array(const std::shared_ptr<arrow::DataType>& type, const std::string& json) {
  auto made = arrow::json::ArrayFromJSONString(type, json);
  EXPECT_TRUE(made.ok()) << made.status().ToString();
  return *made;
}

// Writes one table of the given columns.
inline void write_arrow_parquet(const std::string& path, const std::vector<std::string>& names,
                                const std::vector<std::shared_ptr<arrow::Array>>& columns,
                                parquet::Compression::type codec = parquet::Compression::SNAPPY,
                                int64_t row_group_rows = 1 << 20) {
  arrow::FieldVector fields;
  for (size_t i = 0; i < names.size(); ++i) fields.push_back(arrow::field(names[i], columns[i]->type()));
  const int64_t rows = columns.empty() ? 0 : columns[0]->length();
  auto table = arrow::Table::Make(arrow::schema(fields), columns, rows);
  auto sink = arrow::io::FileOutputStream::Open(path);
  // A failed ASSERT leaves this helper but not the calling test, which carries on; the macro also
  // requires the function to return void.
  ASSERT_TRUE(sink.ok());
  auto props = parquet::WriterProperties::Builder().compression(codec)->build();
  // store_schema() embeds the Arrow schema in the file's metadata, from which Arrow's reader can
  // restore types that Parquet itself does not distinguish.
  auto arrow_props = parquet::ArrowWriterProperties::Builder().store_schema()->build();
  ASSERT_TRUE(
      parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), *sink, row_group_rows, props, arrow_props).ok());
  // Closing is checked as well, because buffered bytes may fail to reach the disk only at this
  // point.
  ASSERT_TRUE((*sink)->Close().ok());
}

}  // namespace tolv::testing
