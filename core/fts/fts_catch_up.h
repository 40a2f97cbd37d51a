// The catch-up indexing of a full-text index: rows added to the source
// table after the build (or the last catch-up) become documents, their new
// terms terms rows, and their postings edges, before a query is scored.
//
// It runs when the source table exists with the named column, the
// documents table exists, and the documents table has fewer rows than the
// source table. The new rows are the source rows from the documents
// table's row count up to the source's row count; each becomes a document
// (text: the column's String value, else ""), so the next call finds
// nothing left to add. Existing terms met again get doc_freq + 1 (written
// into their rows); new terms get ids from one more than the largest
// term_id on, in order of first occurrence; postings are edges with their
// counts. Rows are inserted outside any transaction.
//
// Changed documents: when the source table's change stamp differs from the
// one of the last comparison (kept in the cache), every document is
// compared with its source row; a row holding a String other than the
// document's text (a SET, its rollback, or a replay after reopen) has its
// document indexed again: the old text's terms lose one doc_freq and their
// postings of the document, the new text's terms are entered as for a new
// document, and the document's text is replaced. Deleted rows and Null
// texts keep their document (the scoring's live test drops them). This
// happens before new rows are added, under the same lock.
//
// Uncommitted inserts (with `snapshot`, the searching statement's): a new
// row whose insert the snapshot's view does not know as committed
// (`FtsSourceSnapshot::uncommitted_inserts`: an open transaction's, the
// searching one's own included) becomes an empty document, and the cache
// lists it (`FtsTermCache::uncommitted_documents`). The comparison above
// passes listed documents over; each later catch-up looks at them first,
// and one whose insert the view then knows as committed (or that no
// reader tells apart any more) is indexed with its row's String as a
// changed document, else it stays empty. So a text whose insert is rolled
// back never enters the index, which the scoring's statistics would
// otherwise keep counting; the scoring scores the listed rows from the
// texts its own snapshot sees. Without a snapshot every row is indexed as
// stored, and listed documents are indexed at the next catch-up.
//
// Errors (ExecutionError, Execution kind), the first ends the call and
// what was written before it stays:
//   "Terms table '{}' not found"    at the read, before anything is written,
//                                   or at the terms write (documents stay)
//   "Docs table '{}' not found"     at the documents write (nothing written)
//   "Posting table '{}' not found"  at the posting write (documents and
//                                   terms stay)
//   "storage: {}"                   a failed insert or doc_freq write
//
// Locking: each table is locked only for the step that reads or writes it;
// the caller holds no registry guard. Catch-ups are serialised through
// `FtsTermCache::lock_catch_up` once rows to add are seen, and the writes
// hold the index's lock (`FtsTermCache::index_lock`) from the first to the
// last, so no scoring reads the index halfway. The cached term map is
// brought up to date with the terms written.
#pragma once

#include <expected>

#include "core/common/errors.h"
#include "core/fts/fts_index_tables.h"
#include "core/fts/fts_snapshot.h"
#include "core/fts/fts_term_cache.h"
#include "core/storage/table_registry.h"

namespace tolv {

std::expected<void, ExecutionError> catch_up_fts_index(const FtsIndexTables& index, TableRegistry& registry,
                                                       FtsTermCache& cache,
                                                       const FtsSourceSnapshot* snapshot = nullptr);

}  // namespace tolv
