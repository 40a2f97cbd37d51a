// Layout of a written model file (sizes I = H = O = 1 shown):
//
//   {
//     "config": {
//       "input_size": 1,
//       "hidden_size": 1,
//       "output_size": 1
//     },
//     "w_ih": [            <- 4H rows, each a bracketed block of I numbers
//       [
//         0.123
//       ],
//       ...
//     ],
//     "w_hh": [ ... ],     <- 4H rows of H numbers
//     "b_ih": [            <- 4H numbers, one per line
//       0.0,
//       ...
//     ],
//     "b_hh": [ ... ],
//     "w_ho": [ ... ],     <- O rows of H numbers
//     "b_ho": [ ... ]      <- O numbers
//   }
//
// The shared pretty JSON writer: two spaces per nesting level, an empty
// array "[]" on its key's line (an empty row "[]" on its own line), no
// newline after the closing brace, numbers in the JSON float form; NaN and
// the infinities are written as null, which the reader refuses.
//
// Reader rules: the top level is an object (members in any order, unknown
// members skipped, a known member twice is "duplicate field `{}`", the
// first missing member in file order is "missing field `{}`") or an array
// of the seven values in order ("invalid length {}, expected struct
// LstmModel with 7 elements" when shorter). `config` follows the same two
// forms with its three sizes. Sizes are integers 0 .. 2^64-1; weights are
// any JSON number.
#include "core/ml/lstm_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/common/file/durable_file.h"
#include "core/common/file/file_io.h"
#include "core/common/json/json_writer.h"
#include "core/common/json/json_reader.h"
#include "core/common/text/utf8.h"

namespace tolv::ml {

// --- writing -----------------------------------------------------------------

namespace {

void write_vector(JsonWriter& w, const Vector& v) {
  w.begin_array();
  for (const double x : v) w.double_value(x);
  w.end_array();
}

void write_matrix(JsonWriter& w, const Matrix& m) {
  w.begin_array();
  for (const Vector& row : m) write_vector(w, row);
  w.end_array();
}

}  // namespace

std::string lstm_to_json(const Lstm& model) {
  std::string out;
  JsonWriter w(out, JsonStyle::Pretty);
  w.begin_object();
  w.key("config");
  w.begin_object();
  w.key("input_size");
  w.uint_value(model.config.input_size);
  w.key("hidden_size");
  w.uint_value(model.config.hidden_size);
  w.key("output_size");
  w.uint_value(model.config.output_size);
  w.end_object();
  w.key("w_ih");
  write_matrix(w, model.w_ih);
  w.key("w_hh");
  write_matrix(w, model.w_hh);
  w.key("b_ih");
  write_vector(w, model.b_ih);
  w.key("b_hh");
  write_vector(w, model.b_hh);
  w.key("w_ho");
  write_matrix(w, model.w_ho);
  w.key("b_ho");
  write_vector(w, model.b_ho);
  w.end_object();
  return out;
}

// --- reading -----------------------------------------------------------------

namespace {

constexpr std::string_view kModelFields[] = {"config", "w_ih", "w_hh", "b_ih", "b_hh", "w_ho", "b_ho"};
constexpr std::string_view kConfigFields[] = {"input_size", "hidden_size", "output_size"};

class ModelReader {
 public:
  explicit ModelReader(std::string_view text) : reader_(text) {}

  JsonResult<Lstm> read() {
    // The positions of kModelFields.
    enum ModelField : std::size_t { Config, WIh, WHh, BIh, BHh, WHo, BHo };
    Lstm model;
    auto done = reader_.read_record("LstmModel", kModelFields, [&](std::size_t i) -> JsonResult<void> {
      switch (static_cast<ModelField>(i)) {
        case Config:
          return read_config(model.config);
        case WIh:
          return store(read_matrix(), model.w_ih);
        case WHh:
          return store(read_matrix(), model.w_hh);
        case BIh:
          return store(read_vector(), model.b_ih);
        case BHh:
          return store(read_vector(), model.b_hh);
        case WHo:
          return store(read_matrix(), model.w_ho);
        case BHo:
          break;
      }
      return store(read_vector(), model.b_ho);
    });
    if (!done) return std::unexpected(done.error());
    if (auto end = reader_.finish(); !end) return std::unexpected(end.error());
    return model;
  }

 private:
  template <class T>
  static JsonResult<void> store(JsonResult<T> value, T& field) {
    if (!value) return std::unexpected(value.error());
    field = std::move(*value);
    return {};
  }

  JsonResult<Vector> read_vector() {
    if (auto r = reader_.begin_array(); !r) return std::unexpected(r.error());
    Vector v;
    while (true) {
      auto more = reader_.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return v;
      auto weight = reader_.read_f64();
      if (!weight) return std::unexpected(weight.error());
      v.push_back(*weight);
    }
  }

  JsonResult<Matrix> read_matrix() {
    if (auto r = reader_.begin_array(); !r) return std::unexpected(r.error());
    Matrix m;
    while (true) {
      auto more = reader_.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return m;
      auto row = read_vector();
      if (!row) return std::unexpected(row.error());
      m.push_back(std::move(*row));
    }
  }

  JsonResult<void> read_config(LstmConfig& config) {
    return reader_.read_record("LstmConfig", kConfigFields, [&](std::size_t i) -> JsonResult<void> {
      std::uint64_t* sizes[] = {&config.input_size, &config.hidden_size, &config.output_size};
      return store(reader_.read_u64(), *sizes[i]);
    });
  }

  JsonReader reader_;
};

}  // namespace

std::expected<Lstm, std::string> lstm_from_json(std::string_view text) {
  auto model = ModelReader(text).read();
  if (!model) return std::unexpected(model.error().to_string());
  return std::move(*model);
}

namespace {

std::string os_error(int error) { return std::strerror(error); }

}  // namespace

namespace {

std::unexpected<LstmFileError> write_error(int code) {
  return std::unexpected(LstmFileError{"write: " + os_error(code)});
}

// The system's text alone for a system error, the layer's own otherwise.
std::unexpected<LstmFileError> write_failure(const IoError& io) {
  if (io.code != 0) return write_error(io.code);
  return std::unexpected(LstmFileError{"write: " + io.to_string()});
}

// Writes the text into an existing file that is not a regular file (a
// device, a pipe), where there is nothing to replace.
std::expected<void, LstmFileError> write_in_place(const std::string& path, std::string_view text) {
  auto file = file_io::open(path, {.access = file_io::Access::Write, .truncate = true});
  if (!file) return write_failure(file.error());
  if (auto written = file_io::write_all(*file, text); !written) return write_failure(written.error());
  if (auto closed = file->close(); !closed) return write_failure(closed.error());
  return {};
}

}  // namespace

std::expected<void, LstmFileError> save_lstm(const Lstm& model, const std::string& path) {
  const std::string text = lstm_to_json(model);
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(LstmFileError{"write: path contains a NUL character"});
  }
  if (path.empty()) return write_error(ENOENT);
  if (path.back() == '/') return write_error(EISDIR);
  if (auto info = file_io::status(path); info && info->type == file_io::FileType::Other) {
    return write_in_place(path, text);
  }
  // The new text replaces the old file only once it is completely on disk:
  // a save that fails (a full disk, a size limit) leaves the previous model
  // intact. A symbolic link is written through, not replaced.
  std::string target = path;
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) target = resolved.string();
  }
  // The temporary sibling must name nothing yet, so that no file of the
  // user's is overwritten or removed on the way.
  std::string temp;
  for (unsigned attempt = 0;; ++attempt) {
    temp = attempt == 0 ? target + ".tmp" : target + ".tmp" + std::to_string(attempt);
    auto taken = file_io::entry_status(temp);
    if (taken) continue;
    if (taken.error().code == ENOENT) break;
    return write_failure(taken.error());
  }
  const auto replaced = replace_file_durably(target, temp, text);
  if (!replaced) {
    if (replaced.error().step != DurableWriteError::Step::SyncDir) (void)file_io::remove_file(temp);
    return write_failure(replaced.error().io);
  }
  return {};
}

std::expected<Lstm, LstmFileError> load_lstm(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(LstmFileError{"read: path contains a NUL character"});
  }
  auto file = file_io::open(path, {.access = file_io::Access::Read});
  if (!file) return std::unexpected(LstmFileError{"read: " + os_error(file.error().code)});
  auto read = file_io::read_all(*file);
  if (!read) return std::unexpected(LstmFileError{"read: " + os_error(read.error().code)});
  std::string text = std::move(*read);
  if (!is_valid_utf8(text)) return std::unexpected(LstmFileError{"read: stream did not contain valid UTF-8"});
  auto model = lstm_from_json(text);
  if (!model) return std::unexpected(LstmFileError{"deserialize: " + model.error()});
  return std::move(*model);
}

}  // namespace tolv::ml
