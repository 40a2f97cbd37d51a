/*
 * Builds the checked manifest of a checkpoint and later decides whether the files in the directory
 * still match it. `manifest_entry_for` reads written bytes back to make an entry, and
 * `checked_manifest_bytes` packs the entries behind the log length. `drop_unfinished_manifest`
 * parses that layout again and tests the entries in turn until one fails. A failing entry leads to
 * an error or to removal, depending on the size of the log; a manifest that does not parse is
 * removed without a look at the log. File contents are read in pieces of at most 1 MiB, with the
 * CRC carried from piece to piece.
 */
#include "core/storage/checkpoint/checkpoint_manifest.h"

#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/common/file/file_io.h"
#include "core/storage/checkpoint/le_bytes.h"
#include "core/storage/wal/wal_record.h"

namespace tolv {

namespace {

constexpr uint8_t kManifestMagic[4] = {'C', 'P', 'M', 'V'};
constexpr size_t kLengthSize = 8;
// Log length, magic and entry count take 8 + 4 + 4 = 16 bytes, so the first entry starts at byte
// 16.
constexpr size_t kHeadSize = kLengthSize + 8;

struct CheckedManifest {
  uint64_t log_length = 0;
  std::vector<ManifestEntry> entries;
};

// nullopt: cut short, or its CRC fails.
std::optional<CheckedManifest> parse(const std::vector<uint8_t>& bytes) {
  // A checked manifest without entries has 16 + 4 = 20 bytes. The size is tested first, so that
  // the magic and the closing CRC are there to be read.
  if (bytes.size() < kHeadSize + 4 || std::memcmp(bytes.data() + kLengthSize, kManifestMagic, 4) != 0) {
    return std::nullopt;
  }
  const size_t end = bytes.size() - 4;
  if (wal_crc32(std::span(bytes).subspan(kLengthSize, end - kLengthSize)) != static_cast<uint32_t>(le_bytes::get(bytes, end, 4))) {
    return std::nullopt;
  }
  CheckedManifest manifest;
  manifest.log_length = le_bytes::get(bytes, 0, 8);
  const uint64_t count = le_bytes::get(bytes, 12, 4);
  size_t at = kHeadSize;
  for (uint64_t i = 0; i < count; ++i) {
    // Each size is compared with what is left before `end`, and `at` moves only after that test,
    // so `end - at` cannot wrap and no entry reaches into the CRC. An entry with a 5-byte name
    // takes 3 + 5 + 20 = 28 bytes.
    if (end - at < 3) return std::nullopt;
    ManifestEntry entry;
    const uint8_t kind = bytes[at];
    // Tested before the cast, so that `entry_holds` meets only kinds its switch has a case for.
    if (kind > static_cast<uint8_t>(ManifestEntry::Kind::PendingRange)) return std::nullopt;
    entry.kind = static_cast<ManifestEntry::Kind>(kind);
    const size_t name_length = le_bytes::get(bytes, at + 1, 2);
    at += 3;
    if (end - at < name_length + 20) return std::nullopt;
    entry.name.assign(reinterpret_cast<const char*>(bytes.data() + at), name_length);
    at += name_length;
    entry.offset = le_bytes::get(bytes, at, 8);
    entry.length = le_bytes::get(bytes, at + 8, 8);
    entry.crc = static_cast<uint32_t>(le_bytes::get(bytes, at + 16, 4));
    at += 20;
    // Names are plain files of the directory.
    if (entry.name.empty() || entry.name.find('/') != std::string::npos || entry.name == "." || entry.name == "..") {
      return std::nullopt;
    }
    manifest.entries.push_back(std::move(entry));
  }
  // Bytes left over between the last entry and the CRC mean that count and contents disagree; the
  // manifest is then refused even though its CRC fits.
  if (at != end) return std::nullopt;
  return manifest;
}

// Whether `path` holds `length` bytes at `offset` with the CRC `crc` (and,
// with `whole`, nothing else). A file that cannot be read does not.
bool holds(const std::filesystem::path& path, uint64_t offset, uint64_t length, uint32_t crc, bool whole) {
  auto file = file_io::open(path, {.access = file_io::Access::Read});
  if (!file) return false;
  auto status = file_io::status(*file);
  if (!status || status->type != file_io::FileType::Regular) return false;
  // Subtracting after the offset test avoids computing `offset + length`, which could overflow
  // with values from the manifest. In a file of 100 bytes, offset 90 with length 20 leaves 10 < 20
  // and fails.
  if (whole ? status->size != length : status->size < offset || status->size - offset < length) return false;
  // For length 0 the buffer is empty, the loop does not run and the CRC stays 0, the same value
  // `manifest_entry_for` records for an empty file.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(length, uint64_t{1} << 20)));
  uint32_t running = 0;
  for (uint64_t done = 0; done < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, buffer.size()));
    uint8_t* slices[1] = {buffer.data()};
    auto read = file_io::read_at(*file, std::span<uint8_t* const>(slices, 1), n, offset + done);
    if (!read || *read != n) return false;
    running = wal_crc32(std::span(buffer).first(n), running);
    done += n;
  }
  return running == crc;
}

// An absent file fails here, unlike in the PendingFile case below: a page that is not in its
// column file can come only from a journal that is still there.
bool pending_file_present_and_holds(const std::filesystem::path& dir, const ManifestEntry& entry) {
  std::error_code ec;
  return std::filesystem::exists(dir / entry.name, ec) && holds(dir / entry.name, 0, entry.length, entry.crc, true);
}

bool entry_holds(const std::filesystem::path& dir, const ManifestEntry& entry, const CheckedManifest& manifest) {
  std::error_code ec;
  switch (entry.kind) {
    case ManifestEntry::Kind::PendingFile: {
      if (!entry.name.starts_with(kPendingPrefix)) return false;
      // While the pending name exists it decides alone; a mismatch there is not made good by a
      // matching file under the final name.
      if (std::filesystem::exists(dir / entry.name, ec)) return holds(dir / entry.name, 0, entry.length, entry.crc, true);
      // A journal is removed once written over its pages: those entries
      // decide.
      if (entry.name.ends_with(".pages")) return true;
      const std::filesystem::path target = dir / entry.name.substr(std::strlen(kPendingPrefix));
      // Reached once the pending name is gone. Length 0 asks for absence: "pending_x" then holds
      // when there is no "x" either.
      if (entry.length == 0) return !std::filesystem::exists(target, ec);
      return holds(target, 0, entry.length, entry.crc, true);
    }
    case ManifestEntry::Kind::PendingRange: {
      if (!entry.name.starts_with(kPendingPrefix)) return false;
      const std::filesystem::path at = std::filesystem::exists(dir / entry.name, ec)
                                           ? dir / entry.name
                                           : dir / entry.name.substr(std::strlen(kPendingPrefix));
      // Only the named bytes are compared, since the file also holds bytes this entry says nothing
      // about.
      return holds(at, entry.offset, entry.length, entry.crc, false);
    }
    case ManifestEntry::Kind::WrittenRange:
      return holds(dir / entry.name, entry.offset, entry.length, entry.crc, false);
    case ManifestEntry::Kind::JournalPage: {
      // The column file comes first: a page already written over its place needs no journal, which
      // may be removed by then.
      if (holds(dir / entry.name, entry.offset, entry.length, entry.crc, false)) return true;
      // "col_{t}_{c}": its journal is "pending_col_{t}.pages".
      const size_t last = entry.name.rfind('_');
      if (last == std::string::npos) return false;
      // Cutting at the last underscore drops the column: "col_7_2" leads to "pending_col_7.pages".
      const std::string journal = std::string(kPendingPrefix) + entry.name.substr(0, last) + ".pages";
      // The journal must have its own entry in the same manifest, because its length and CRC are
      // taken from there. A journal that lies in the directory without an entry does not count.
      for (const ManifestEntry& other : manifest.entries) {
        if (other.kind == ManifestEntry::Kind::PendingFile && other.name == journal) {
          return pending_file_present_and_holds(dir, other);
        }
      }
      return false;
    }
  }
  return false;
}

}  // namespace

// Field order and widths must stay in step with `parse`. A name's length is stored in 2 bytes, so
// a name may have at most 65535 bytes.
std::vector<uint8_t> checked_manifest_bytes(uint64_t log_length, const std::vector<ManifestEntry>& entries) {
  std::vector<uint8_t> out;
  le_bytes::put(out, log_length, 8);
  out.insert(out.end(), kManifestMagic, kManifestMagic + 4);
  le_bytes::put(out, entries.size(), 4);
  for (const ManifestEntry& entry : entries) {
    out.push_back(static_cast<uint8_t>(entry.kind));
    le_bytes::put(out, entry.name.size(), 2);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    le_bytes::put(out, entry.offset, 8);
    le_bytes::put(out, entry.length, 8);
    le_bytes::put(out, entry.crc, 4);
  }
  le_bytes::put(out, wal_crc32(std::span(out).subspan(kLengthSize)), 4);
  return out;
}

// With `whole` the passed offset and length are ignored in favour of 0 and the current file size.
// The entry keeps only the last part of `path`, so the file has to lie directly in the directory
// that is checked later.
std::expected<ManifestEntry, IoError> manifest_entry_for(ManifestEntry::Kind kind, const std::filesystem::path& path,
                                                         uint64_t offset, uint64_t length, bool whole) {
  auto file = file_io::open(path, {.access = file_io::Access::Read});
  if (!file) return std::unexpected(std::move(file.error()));
  if (whole) {
    auto status = file_io::status(*file);
    if (!status) return std::unexpected(std::move(status.error()));
    offset = 0;
    length = status->size;
  }
  ManifestEntry entry{.kind = kind, .name = path.filename().string(), .offset = offset, .length = length};
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(length, uint64_t{1} << 20)));
  for (uint64_t done = 0; done < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, buffer.size()));
    uint8_t* slices[1] = {buffer.data()};
    auto read = file_io::read_at(*file, std::span<uint8_t* const>(slices, 1), n, offset + done);
    if (!read) return std::unexpected(std::move(read.error()));
    // A file shorter than the range is an error; an entry is never made for fewer bytes than were
    // asked for.
    if (*read != n) {
      return std::unexpected(IoError::other(fmt::format("{} ends before byte {}", path.string(), offset + length)));
    }
    entry.crc = wal_crc32(std::span(buffer).first(n), entry.crc);
    done += n;
  }
  return entry;
}

std::expected<void, IoError> drop_unfinished_manifest(const std::filesystem::path& dir,
                                                      const std::filesystem::path& log_path) {
  const std::filesystem::path path = dir / kCheckpointManifest;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  auto bytes = file_io::read_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // A plain manifest is named only once its files are durable.
  if (bytes->size() == kLengthSize) return {};
  std::optional<CheckedManifest> manifest = parse(*bytes);
  // Takes the name of the first entry that does not hold. `parse` refuses empty names, so an empty
  // string here means that every entry held.
  std::string failing;
  if (manifest) {
    for (const ManifestEntry& entry : manifest->entries) {
      if (!entry_holds(dir, entry, *manifest)) {
        failing = entry.name;
        break;
      }
    }
    if (failing.empty()) return {};
    // A log cut since (or a length set to 0 after the cut) means the
    // install ran: the files it names were durable, so this is damage.
    const uint64_t log_size = std::filesystem::file_size(log_path, ec);
    // A log whose size cannot be read counts as cut, which leads to the error and keeps the
    // manifest. With a stored length of 4096, a log of 1000 bytes was cut, while one of 4096 bytes
    // or more was not.
    const bool log_cut = manifest->log_length == 0 || ec || log_size < manifest->log_length;
    if (log_cut) {
      return std::unexpected(IoError::of_kind(
          IoErrorKind::InvalidData,
          fmt::format("checkpoint manifest {} names {}, which does not hold the bytes it names, and the log was "
                      "already cut",
                      path.string(), failing)));
    }
  }
  // Its own bytes cut short: the pass did not finish syncing its files
  // (the manifest is synced with them), so no install began.
  if (auto removed = file_io::remove_file(path); !removed) return removed;
  // Until the directory is synced, a crash could bring the removed name back, and the next open
  // would meet the same manifest again.
  return file_io::sync_directory(dir);
}

}  // namespace tolv
