/*
 * Runs the administrative statements, most of which touch the catalog or the connection's
 * transaction and answer with a short text. The dispatcher at the end tests the bound statement
 * against one alternative after another, and each branch turns its result into a message, a
 * failure or a handled result. Branches that change the catalog take the shared mutex for just
 * that change. IMPORT DATABASE feeds its scripts back through the connection, so the mutex must be
 * free whenever it runs a statement. For that reason the helpers that undo a failed import copy
 * what they need under the lock and release it before they issue a DROP.
 */
#include "core/main/executor/admin_statements.h"

#include <fmt/format.h>

#include <algorithm>

#include "absl/container/flat_hash_set.h"

#include "core/common/text/unicode.h"
#include "core/main/executor/import_script.h"

namespace tolv {
namespace {

using BS = binder::BoundStatement;

// Maps the value side to a message and the error side to a failure, so a helper decides success
// only by which side it returns its text on.
ExecutorOutcome from(std::expected<std::string, std::string> reply) {
  if (!reply) return ExecutorOutcome::failed(std::move(reply.error()));
  return ExecutorOutcome::message(std::move(*reply));
}

// The fallback stands in only for a missing key: an option that is present with an empty value is
// returned empty.
std::string option_or(const ast::OptionMap& options, const std::string& key, std::string fallback) {
  auto it = options.find(key);
  return it == options.end() ? fallback : it->second;
}

// Each action gets a text and nothing is changed. The option is built from the lower-cased name
// while the quoted name keeps its spelling: for FTS the reply names 'FTS' and the option
// extension-fts.
std::string extension_reply(const BS::Extension& s) {
  const std::string option = fmt::format("extension-{}", to_lower_full(s.extension_name));
  switch (s.action) {
    case ast::ExtensionAction::Install:
      return fmt::format("Extension '{}': installing extensions is not supported yet; extensions are fixed when the "
                         "module is built (build option {} includes it)",
                         s.extension_name, option);
    case ast::ExtensionAction::Load:
      return fmt::format("Extension '{}': extensions are fixed when the module is built; build with {} to enable it",
                         s.extension_name, option);
    // Leaves the switch for the return below it, so the function ends in a return whatever the
    // action is.
    case ast::ExtensionAction::Uninstall:
      break;
  }
  return fmt::format("Extension '{}': extensions are fixed when the module is built; build without {} to disable it",
                     s.extension_name, option);
}

// The catalog entries (tables, sequences, vector indexes) an IMPORT found.
absl::flat_hash_set<uint64_t> entry_ids(EngineDatabase& db) {
  SharedCatalog& shared = *db.catalog();
  std::lock_guard lock(shared.mutex);
  absl::flat_hash_set<uint64_t> ids;
  // Ids are copied out rather than entries referred to, because the set is read again after the
  // import's statements have changed the catalog.
  for (const auto& [id, entry] : shared.catalog.entries()) ids.insert(id);
  return ids;
}

// Takes back what a failed IMPORT made: the tables it created (their
// indexes and SERIAL sequences go with them), rel tables first, the latest
// first, then the sequences it created. Each goes by its own statement, so
// the catalog is saved as after any DROP.
void drop_imported(EngineConnection& connection, const absl::flat_hash_set<uint64_t>& before) {
  EngineDatabase& db = *connection.database();
  // A stop request ends the import, never its undoing.
  struct Unstoppable {
    EngineConnection& connection;
    const Interrupt* saved;
    // Runs on each way out of the function, so the connection gets its interrupt back even if a
    // DROP throws.
    ~Unstoppable() { connection.set_interrupt(saved); }
  } unstoppable{connection, connection.interrupt()};
  // Must come after the guard above has read the current pointer; the other way round the guard
  // would save null and the connection would stay deaf to stop requests.
  connection.set_interrupt(nullptr);
  // Names are copied because the DROPs below alter the catalog that these entries live in.
  std::vector<std::pair<int, std::pair<uint64_t, std::string>>> made;  // (order, (id, name))
  {
    SharedCatalog& shared = *db.catalog();
    // Held for the listing only: the DROPs go through the connection and lock the catalog
    // themselves, as drop_sequence does.
    std::lock_guard lock(shared.mutex);
    for (const auto& [id, entry] : shared.catalog.entries()) {
      if (before.contains(id)) continue;
      const CatalogEntryKind kind = entry.kind();
      // The rank is the drop order: rel tables before the node tables they connect, and sequences
      // last, when those owned by SERIAL columns have already gone with their tables. Rank 3 marks
      // entries that get no DROP of their own.
      const int order = kind == CatalogEntryKind::RelTable ? 0 : kind == CatalogEntryKind::NodeTable ? 1
                        : kind == CatalogEntryKind::Sequence  ? 2
                                                              : 3;
      if (order < 3) made.push_back({order, {id, entry.name()}});
    }
  }
  // Ascending by rank, then descending by id. With node tables 4 and 7, sequence 5 and rel table 9
  // the order is 9, 7, 4, 5.
  std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.first > b.second.first;
  });
  // The result of each DROP is ignored, so one that fails does not keep the others from running,
  // and the caller still reports the error that ended the import.
  for (const auto& [order, entry] : made) {
    const std::string& name = entry.second;
    {
      // A full-text index's tables went with the table it indexes.
      SharedCatalog& shared = *db.catalog();
      std::lock_guard lock(shared.mutex);
      // An earlier round may have removed this entry along with its table, so the list can be out
      // of date. DROP TABLE is issued without IF EXISTS, hence the lookup first.
      if (shared.catalog.get_entry(name) == nullptr) continue;
    }
    // Names are kept as written, backticks included.
    const std::string text = order == 2 ? fmt::format("DROP SEQUENCE IF EXISTS {}", name)
                                        : fmt::format("DROP TABLE {}", name);
    (void)connection.query(text);
  }
}

// BEGIN, COMMIT and ROLLBACK pass the connection's own result through. CHECKPOINT is the one kind
// that leaves the switch and is carried out below it.
ExecutorOutcome run_transaction_statement(EngineConnection& connection, const BS::Transaction& s) {
  auto reply = [](std::expected<EngineResult, std::string> r) {
    return r ? ExecutorOutcome::handled(std::move(*r)) : ExecutorOutcome::failed(std::move(r.error()));
  };
  switch (s.kind) {
    case ast::TransactionKind::Begin: return reply(connection.begin_explicit());
    case ast::TransactionKind::Commit: return reply(connection.commit_explicit());
    case ast::TransactionKind::Rollback: return reply(connection.rollback_explicit());
    case ast::TransactionKind::Checkpoint: break;
  }
  // Tested before storage is asked, since a checkpoint put off until the active transactions end
  // would also be waiting for this connection's own.
  if (auto own = connection.explicit_txn_id()) {
    return ExecutorOutcome::failed(fmt::format(
        "Checkpoint failed: this connection has an open transaction (txn#{}); COMMIT or ROLLBACK it first", *own));
  }
  EngineDatabase& db = *connection.database();
  auto done = db.storage()->checkpoint(db.transaction_manager().get(), CheckpointWait::Defer, db.worker_pool().get());
  if (!done) return ExecutorOutcome::failed(fmt::format("Checkpoint failed: {}", done.error().to_string()));
  // Only Skipped files a request here, which is what makes the scheduled reply below true for it.
  // Each outcome other than Done is still a message and not a failure, so a client has to read the
  // text to know whether the checkpoint has run.
  if (*done == CheckpointOutcome::Skipped) db.transaction_manager()->request_checkpoint();
  if (*done != CheckpointOutcome::Done) {
    return ExecutorOutcome::message("Checkpoint scheduled: it runs when the active transactions have ended");
  }
  return ExecutorOutcome::message("Checkpoint completed");
}

}  // namespace

// Locks the catalog itself, so callers come without the mutex. The catalog is not told about IF
// NOT EXISTS: the flag only decides whether the "already exists" text is returned as a value or as
// an error, and the requested bounds and step are not compared with those of the existing
// sequence.
std::expected<std::string, std::string> create_sequence(SharedCatalog& shared, const BS::CreateSequence& s) {
  std::lock_guard lock(shared.mutex);
  const DdlOutcome out =
      shared.catalog.create_sequence(s.name, s.start_with, s.increment, s.min_value, s.max_value, s.cycle);
  if (out.kind() == DdlOutcome::Kind::Created) return fmt::format("Sequence '{}' created", s.name);
  if (out.kind() == DdlOutcome::Kind::AlreadyExists) {
    std::string text = fmt::format("Sequence '{}' already exists", s.name);
    if (s.if_not_exists) return text;
    return std::unexpected(std::move(text));
  }
  return std::unexpected(std::string("Failed to create sequence"));
}

std::expected<std::string, std::string> drop_sequence(SharedCatalog& shared, std::string_view name, bool if_exists) {
  std::lock_guard lock(shared.mutex);
  const CatalogEntry* entry = shared.catalog.get_entry(name);
  // The order of the tests matters: remove_entry would act on whatever bears the name, so it is
  // reached only once the kind is known. Lookup and removal share one lock, so the name cannot
  // change its meaning in between.
  if (entry != nullptr && entry->kind() == CatalogEntryKind::Sequence &&
      shared.catalog.remove_entry(name).kind() == DdlOutcome::Kind::Dropped) {
    return fmt::format("Sequence '{}' dropped", name);
  }
  std::string text = fmt::format("Sequence '{}' not found", name);
  if (if_exists) return text;
  return std::unexpected(std::move(text));
}

// The caller must not hold the catalog's mutex, as the branches lock it themselves.
ExecutorOutcome execute_admin_statement(EngineConnection& connection, const BS& statement) {
  EngineDatabase& db = *connection.database();
  SharedCatalog& shared = *db.catalog();
  if (const auto* s = statement.as<BS::CreateSequence>()) return from(create_sequence(shared, *s));
  if (const auto* s = statement.as<BS::DropSequence>()) return from(drop_sequence(shared, s->name, s->if_exists));
  if (const auto* s = statement.as<BS::CreateMacro>()) {
    // Covers the change and the reading of its outcome; each branch here has its own lock, so
    // nothing is held across the dispatch.
    std::lock_guard lock(shared.mutex);
    const DdlOutcome out = shared.catalog.create_macro(s->name, s->positional_args, s->default_args, s->expression);
    if (out.kind() == DdlOutcome::Kind::Created) return ExecutorOutcome::message(fmt::format("Macro '{}' created", s->name));
    if (out.kind() == DdlOutcome::Kind::AlreadyExists) {
      return ExecutorOutcome::failed(fmt::format("Macro '{}' already exists", s->name));
    }
    return ExecutorOutcome::failed("Failed to create macro");
  }
  if (const auto* s = statement.as<BS::CreateGraph>()) {
    std::lock_guard lock(shared.mutex);
    if (auto made = shared.catalog.create_projected_graph(ProjectedGraphInfo{s->name, "NATIVE", std::nullopt}); !made) {
      return ExecutorOutcome::failed(made.error().to_string());
    }
    return ExecutorOutcome::message(fmt::format("Graph '{}' created", s->name));
  }
  if (const auto* s = statement.as<BS::UseGraph>()) return ExecutorOutcome::message(fmt::format("Using graph '{}'", s->name));
  if (const auto* s = statement.as<BS::DropGraph>()) {
    std::lock_guard lock(shared.mutex);
    if (auto dropped = shared.catalog.drop_projected_graph(s->name); !dropped) {
      return ExecutorOutcome::failed(dropped.error().to_string());
    }
    return ExecutorOutcome::message(fmt::format("Graph '{}' dropped", s->name));
  }
  if (const auto* s = statement.as<BS::AttachDatabase>()) {
    std::lock_guard lock(shared.mutex);
    // The id is drawn under the same lock that covers the attach, so no other holder of the mutex
    // can draw one in between.
    ForeignTableEntry entry{shared.catalog.next_id(), s->alias, {}, option_or(s->options, "source_type", "unknown")};
    if (auto attached = shared.catalog.attach_database(std::move(entry)); !attached) {
      return ExecutorOutcome::failed(attached.error().to_string());
    }
    return ExecutorOutcome::message(fmt::format("Database attached as '{}' from '{}'", s->alias, s->path));
  }
  if (const auto* s = statement.as<BS::DetachDatabase>()) {
    std::lock_guard lock(shared.mutex);
    if (auto detached = shared.catalog.detach_database(s->alias); !detached) {
      return ExecutorOutcome::failed(detached.error().to_string());
    }
    return ExecutorOutcome::message(fmt::format("Database '{}' detached", s->alias));
  }
  if (const auto* s = statement.as<BS::UseDatabase>()) {
    return ExecutorOutcome::message(
        fmt::format("Using database '{}' (schema switching will be available in a future release)", s->alias));
  }
  if (const auto* s = statement.as<BS::LoadFrom>()) {
    return ExecutorOutcome::message(fmt::format("LOAD FROM '{}' (format={}): external scan will be available in a "
                                                "future release",
                                                s->path, option_or(s->options, "format", "csv")));
  }
  if (const auto* s = statement.as<BS::CreateType>()) {
    return ExecutorOutcome::failed(fmt::format(
        "CREATE TYPE '{}' AS '{}' is not supported yet: type aliases have no catalog backing store", s->name,
        s->type_name));
  }
  if (const auto* s = statement.as<BS::CommentOnTable>()) {
    return ExecutorOutcome::failed(fmt::format(
        "COMMENT ON TABLE '{}' is not supported yet: table comments have no catalog backing store", s->table_name));
  }
  if (const auto* s = statement.as<BS::Extension>()) return ExecutorOutcome::message(extension_reply(*s));
  if (const auto* s = statement.as<BS::Transaction>()) return run_transaction_statement(connection, *s);
  if (const auto* s = statement.as<BS::ImportDatabase>()) {
    // A statement that fails would leave the import silently incomplete:
    // the first failure ends it with that statement's text, and what the
    // import made before it is taken back, so the database is as it was
    // (and the import can be run again).
    const absl::flat_hash_set<uint64_t> before = entry_ids(*connection.database());
    // The order counts: statements in the second script can refer to tables made by the first.
    // Both share one snapshot, so a failure in the second also takes back what the first created.
    for (const std::string* script : {&s->query, &s->index_query}) {
      for (const std::string& text : split_import_script(*script)) {
        // The result lives until the end of the branch, so its error text outlasts the DROP
        // statements that run before it is moved into the reply.
        if (auto ran = connection.query(text); !ran) {
          drop_imported(connection, before);
          return ExecutorOutcome::failed(std::move(ran.error()));
        }
      }
    }
    return ExecutorOutcome::message(fmt::format("Database imported from '{}'", s->file_path));
  }
  // Differs from a failure: the statement was none of the kinds above and nothing was done.
  return ExecutorOutcome::not_handled();
}

}  // namespace tolv
