// The checkpoint manifest, "checkpoint.pending": while it exists, the
// pending files of one checkpoint are to be installed and the log replayed
// from the length it holds.
//
// Little-endian:
//
//   offset  size   field
//   0       8      log length: the records from there on are not in the
//                  installed files (0 once the log was cut)
//   -- a plain manifest ends here; a checked manifest goes on:
//   8       4      magic "CPMV" (43 50 4D 56)
//   12      4      entry count E
//   16      ...    E entries: kind (1, the values of `Kind`), name length N (2), name (N bytes,
//                  a file of the database directory), offset (8),
//                  length (8), CRC-32 of those bytes (4)
//   end     4      CRC-32 of every byte from offset 8 up to it
//
// The log length stays outside the CRC: it is set to 0 in place after the
// log was cut, as in a plain manifest.
//
// A plain manifest is named only once every file it counts on is durable
// (a second round of syncs). A checked manifest is written under its name
// and synced together with those files, and says what each must hold:
//   - PendingFile: a pending file ("pending_..."), whole; installed, its
//     bytes are under the name without the prefix (length 0: that file is
//     gone);
//   - WrittenRange: bytes written in place before the manifest (the pages
//     an append adds to a column file);
//   - JournalPage: a page the install writes over its current one from the
//     table's page journal ("pending_col_{t}.pages");
//   - PendingRange: bytes a pass wrote into a pending file it did not write
//     whole (an append's metadata, written into the metadata file the last
//     install kept, whose other bytes were durable before the pass); like a
//     PendingFile, under either name.
// An entry holds when its bytes are where it names them: a PendingFile
// under its pending name or, once renamed, under its own; a JournalPage in
// the column file, or in a journal that holds too. The install starts only
// after every file is durable, so a manifest with an entry that does not
// hold (or a manifest that is itself cut short) belongs to a pass that never
// started its install: the open removes it and treats the pass's pending
// files as left without a manifest. Should the log already be cut (shorter
// than the length, or a length of 0), the pass did install, and such a
// mismatch is damage: the open fails.
//
// Thread safety: plain functions over their arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common/file/io_error.h"

namespace tolv {

inline constexpr char kCheckpointManifest[] = "checkpoint.pending";
// Every file a checkpoint writes for the install; its own name is the rest.
inline constexpr char kPendingPrefix[] = "pending_";

struct ManifestEntry {
  enum class Kind : uint8_t { PendingFile = 0, WrittenRange = 1, JournalPage = 2, PendingRange = 3 };
  Kind kind = Kind::PendingFile;
  std::string name;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint32_t crc = 0;
};

// The bytes of a checked manifest.
std::vector<uint8_t> checked_manifest_bytes(uint64_t log_length, const std::vector<ManifestEntry>& entries);

// An entry for `length` bytes of the file at `path` from `offset` (the whole
// file when `whole`), read back to take their CRC.
std::expected<ManifestEntry, IoError> manifest_entry_for(ManifestEntry::Kind kind, const std::filesystem::path& path,
                                                         uint64_t offset, uint64_t length, bool whole);

// With a checked manifest in `dir` whose entries do not all hold (or that is
// cut short): removes it, durably, when the log `log_path` was not cut since
// (the pending files are then left without a manifest); fails with
// InvalidData "checkpoint manifest {} names {}, which does not hold the bytes
// it names, and the log was already cut" when it was. A plain manifest, a
// checked one that holds, or none: nothing to do.
std::expected<void, IoError> drop_unfinished_manifest(const std::filesystem::path& dir,
                                                      const std::filesystem::path& log_path);

}  // namespace tolv
