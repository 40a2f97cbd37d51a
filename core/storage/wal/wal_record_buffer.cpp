/*
 * Collects one statement's log records, in push order, until they are moved into the transaction's
 * payload. Two stores hold them: `head_` comes first, as encoded bytes, and `records_` follows
 * with whatever was pushed after it; `count_` counts single records across both, so a run adds its
 * full count. The static `log_*` functions encode a row change and end in `push`, while bulk
 * writers hand over finished runs. Staging has an order: `set_stage_target`, then `stage`, then
 * `stage_more`, then `push_encoded` with the stage's id. The take functions empty both stores and
 * reset the count.
 */
#include "core/storage/wal/wal_record_buffer.h"

#include <algorithm>

#include "core/storage/column/value_encoding.h"
#include "core/storage/wal/wal.h"

namespace tolv {

namespace {
// Replay reads the two offsets first, so they must precede the properties: an edge with 3
// properties becomes a row of 5 values.
std::vector<Value> edge_row(uint64_t source, uint64_t destination, std::span<const Value> properties) {
  std::vector<Value> row;
  row.reserve(properties.size() + 2);
  row.push_back(Value::uint64(source));
  row.push_back(Value::uint64(destination));
  row.insert(row.end(), properties.begin(), properties.end());
  return row;
}
}  // namespace

void WalRecordBuffer::log_insert(WalRecordBuffer* buffer, uint64_t table_id, std::span<const Value> values) {
  // `encode_row` runs before `push` takes the mutex, so threads sharing a buffer wait on each
  // other only for the append.
  if (buffer != nullptr) buffer->push(WalRecord::insert(table_id, encode_row(values)));
}

void WalRecordBuffer::log_insert_at(WalRecordBuffer* buffer, uint64_t table_id, uint64_t row,
                                    std::span<const Value> values) {
  if (buffer != nullptr) buffer->push(WalRecord::insert_at(table_id, row, encode_row(values)));
}

void WalRecordBuffer::log_rel_insert_at(WalRecordBuffer* buffer, uint64_t table_id, uint64_t edge, uint64_t source,
                                        uint64_t destination, std::span<const Value> properties) {
  // `log_insert_at` tests for null as well, but testing here avoids building the edge row when
  // nothing is logged.
  if (buffer != nullptr) log_insert_at(buffer, table_id, edge, edge_row(source, destination, properties));
}

void WalRecordBuffer::log_delete(WalRecordBuffer* buffer, uint64_t table_id, uint64_t row) {
  if (buffer != nullptr) buffer->push(WalRecord::erase(table_id, row));
}

void WalRecordBuffer::log_update(WalRecordBuffer* buffer, uint64_t table_id, uint64_t row, int32_t column,
                                 const Value& value) {
  // The lone value is viewed as a row of length one, which gives the `encode_row` form that Update
  // payloads use.
  if (buffer != nullptr) buffer->push(WalRecord::update(table_id, row, column, encode_row(std::span(&value, 1))));
}


void WalRecordBuffer::log_rel_insert(WalRecordBuffer* buffer, uint64_t table_id, uint64_t source,
                                     uint64_t destination, std::span<const Value> properties) {
  if (buffer != nullptr) log_insert(buffer, table_id, edge_row(source, destination, properties));
}

void WalRecordBuffer::push(WalRecord record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
  ++count_;
}

void WalRecordBuffer::push_all(std::vector<WalRecord> records) {
  std::lock_guard lock(mutex_);
  // Counted before the move below, which would leave `records` empty.
  count_ += records.size();
  if (records_.empty()) {
    records_ = std::move(records);
    return;
  }
  records_.insert(records_.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
}

void WalRecordBuffer::push_encoded(std::vector<uint8_t> records, size_t count, uint64_t staged) {
  std::unique_lock lock(mutex_);
  // `stage` leaves `count_` untouched, so another thread may have pushed since. Only a run that is
  // still first can keep the mark, because the staged bytes have to open the payload.
  if (staged != 0 && count != 0 && count_ == 0 && head_.empty() && records_.empty()) {
    // First in the buffer: the run is the head of what the statement hands
    // to its transaction, marked as the stage's bytes.
    head_ = LogPayload(std::move(records));
    head_.mark_staged(staged);
    count_ = count;
    return;
  }
  if (staged != 0 && stage_wal_ != nullptr) {
    // Not first: the staged bytes would not open the payload.
    Wal* wal = stage_wal_;
    const uint64_t transaction = stage_transaction_;
    // The call into the log runs without the buffer's mutex. Records pushed by others in the
    // meantime simply come before this run.
    lock.unlock();
    wal->cancel_stage(transaction);
    lock.lock();
  }
  // Tested only after the cancel, so that a stage whose run turned out to hold no records is still
  // cut off.
  if (count == 0) return;
  records_.push_back(WalRecord::batch(std::move(records)));
  count_ += count;
}

void WalRecordBuffer::set_stage_target(Wal* wal, uint64_t transaction_id) {
  std::lock_guard lock(mutex_);
  stage_wal_ = wal;
  stage_transaction_ = transaction_id;
}

bool WalRecordBuffer::unstage_if_empty() {
  std::lock_guard lock(mutex_);
  if (count_ != 0) return false;
  stage_wal_ = nullptr;
  stage_transaction_ = 0;
  return true;
}

uint64_t WalRecordBuffer::stage(std::span<const uint8_t> records, uint32_t crc) {
  Wal* wal = nullptr;
  uint64_t transaction = 0;
  {
    std::lock_guard lock(mutex_);
    // Returning 0 means nothing was staged; passing that 0 on to `push_encoded` makes the run an
    // ordinary unmarked one.
    if (stage_wal_ == nullptr || count_ != 0 || !head_.empty() || !records_.empty()) return 0;
    wal = stage_wal_;
    transaction = stage_transaction_;
  }
  // Outside the buffer's mutex: the write is long, and other operators may
  // push meanwhile (the run is then not first, and `push_encoded` cuts it).
  return wal->stage(transaction, records, crc);
}

bool WalRecordBuffer::stage_more(uint64_t stage_id, std::span<const uint8_t> records, uint32_t crc) {
  Wal* wal = nullptr;
  {
    std::lock_guard lock(mutex_);
    // A push since `stage` means the run can no longer come first, so extending it would be wasted
    // writing.
    if (stage_wal_ == nullptr || count_ != 0 || !head_.empty() || !records_.empty()) return false;
    wal = stage_wal_;
  }
  return wal->stage_more(stage_id, records, crc);
}

// The target stays set; only `unstage_if_empty` or another `set_stage_target` changes it.
void WalRecordBuffer::cancel_stage() {
  Wal* wal = nullptr;
  uint64_t transaction = 0;
  {
    std::lock_guard lock(mutex_);
    wal = stage_wal_;
    transaction = stage_transaction_;
  }
  if (wal != nullptr) wal->cancel_stage(transaction);
}

std::vector<WalRecord> WalRecordBuffer::take() {
  std::vector<WalRecord> taken = take_runs();
  // Without runs the records are already in their final form and go back as they are.
  if (std::ranges::none_of(taken, [](const WalRecord& r) { return r.kind == WalRecordKind::Batch; })) return taken;
  std::vector<WalRecord> out;
  for (WalRecord& record : taken) {
    if (record.kind != WalRecordKind::Batch) {
      out.push_back(std::move(record));
      continue;
    }
    // A run was encoded here from whole records: it always reads back.
    auto parsed = parse_batch_payload(record.payload);
    if (parsed) out.insert(out.end(), std::make_move_iterator(parsed->begin()), std::make_move_iterator(parsed->end()));
  }
  return out;
}

void WalRecordBuffer::push_run(LogPayload run, size_t count) {
  if (count == 0) return;
  std::lock_guard lock(mutex_);
  // Earlier single records must enter `head_` before the run to keep the order. Pushing A, then
  // run R, then B leaves A and R in `head_` and B in `records_`.
  head_.append_records(std::exchange(records_, {}));
  head_.append(std::move(run));
  count_ += count;
}

std::vector<WalRecord> WalRecordBuffer::take_runs() {
  std::lock_guard lock(mutex_);
  count_ = 0;
  if (head_.empty()) return std::exchange(records_, {});
  std::vector<WalRecord> out;
  // A run's file reads back as it was written; a failed one has no records to give.
  if (auto bytes = head_.read_all()) out.push_back(WalRecord::batch(std::move(*bytes)));
  head_ = LogPayload();
  out.insert(out.end(), std::make_move_iterator(records_.begin()), std::make_move_iterator(records_.end()));
  // The moves above leave emptied records behind in the vector, which would otherwise be handed
  // out again by the next take.
  records_.clear();
  return out;
}

void WalRecordBuffer::take_into(LogPayload& payload) {
  std::lock_guard lock(mutex_);
  count_ = 0;
  // Nothing to hand over (every read): no payload is moved or made.
  if (records_.empty() && head_.empty() && !head_.spilled() && !head_.failure()) return;
  payload.append(std::exchange(head_, LogPayload()));
  payload.append_records(std::exchange(records_, {}));
}

void WalRecordBuffer::set_spill(std::filesystem::path directory, uint64_t threshold) {
  std::lock_guard lock(mutex_);
  spill_directory_ = std::move(directory);
  spill_threshold_ = threshold;
}

bool WalRecordBuffer::spills_like(const std::filesystem::path& directory, uint64_t threshold) const {
  std::lock_guard lock(mutex_);
  // Compares the path text exactly, so "a/b" and "a//b" count as different settings.
  return spill_threshold_ == threshold && spill_directory_.native() == directory.native();
}

bool WalRecordBuffer::spills(uint64_t bytes) const {
  std::lock_guard lock(mutex_);
  // The limit is exclusive: with a threshold of 100, a run of 100 bytes stays in memory and one of
  // 101 spills. Without a directory nothing spills.
  return !spill_directory_.empty() && bytes > spill_threshold_;
}

LogPayload WalRecordBuffer::new_run() const {
  std::lock_guard lock(mutex_);
  LogPayload run;
  run.set_spill(spill_directory_, spill_threshold_);
  return run;
}

size_t WalRecordBuffer::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void append_batch_records(std::vector<uint8_t>& batch_payload, std::span<const WalRecord> records) {
  // Room for all of them at once (no record's fixed part exceeds 25 bytes),
  // so a large statement's records are not copied on every regrowth; and
  // at least double the room when it grows, as a transaction appends one
  // statement's records after another.
  size_t room = 0;
  for (const WalRecord& record : records) room += 25 + record.payload.size();
  const size_t needed = batch_payload.size() + room;
  // With 900 bytes used of 1000 and two records of 100 payload bytes, room is 250 and needed 1150,
  // so 2000 is reserved.
  if (needed > batch_payload.capacity()) batch_payload.reserve(std::max(needed, 2 * batch_payload.capacity()));
  for (const WalRecord& record : records) {
    // A run is flattened, not nested: `parse_batch_payload` ends its list at a Batch tag, so
    // records from there on would be lost.
    if (record.kind == WalRecordKind::Batch) {
      batch_payload.insert(batch_payload.end(), record.payload.begin(), record.payload.end());
    } else {
      encode_wal_record(batch_payload, record);
    }
  }
}

void append_batch_records(std::vector<uint8_t>& batch_payload, std::vector<WalRecord>&& records) {
  // Taking over the vector is right only for an empty payload and a lone run; otherwise bytes
  // already there or other records would be dropped.
  if (batch_payload.empty() && records.size() == 1 && records[0].kind == WalRecordKind::Batch) {
    batch_payload = std::move(records[0].payload);
    return;
  }
  append_batch_records(batch_payload, std::span<const WalRecord>(records));
}

}  // namespace tolv
