// `build_fts_index`: the storage side of CREATE FTS INDEX. Reads one text
// column of a node table, runs every row's text through the term pipeline
// (term_pipeline.h) and writes the inverted index into the three tables of
// fts_index_tables.h.
//
// Contents after a build on empty or absent index tables: one documents
// row per row offset r of the source table (deleted rows included), doc_id
// r and the row's text when it is a String, else ""; one terms row per
// distinct term, term_id 0, 1, 2, ... in order of first occurrence
// (documents ascending, terms of a document in first-occurrence order),
// doc_freq the number of documents holding it; one posting edge per
// (term, document) from row term_id to row doc_id with term_freq the
// term's count in the document. Rows are inserted outside any transaction
// (no log record, no undo entry).
//
// Errors (ExecutionError, Execution kind), first one wins:
//   "Table '{}' not found"           no node table of the source name (a
//                                    rel table of that name is no source);
//                                    also when an index table is missing
//                                    from the registry and the catalog holds
//                                    no table entry of its kind to register
//                                    it under (checked before anything is
//                                    created)
//   "Column '{}' not found in '{}'"  column name compared byte for byte
//   "storage: {}"                    an insert failed (e.g. a duplicate
//                                    doc_id in a documents table that
//                                    already held rows); the documents and
//                                    the edges are each checked whole
//                                    before any is stored, terms go in one
//                                    by one, and what an earlier step
//                                    stored stays
// Nothing is created when the source table or the column is missing.
//
// Index tables missing from the registry are created under the ids of
// their catalog entries (made by the binder before the build), so their
// files belong to those entries after a restart. The catalog is only read.
//
// Result: one chunk, one String column "result", one row "FTS index '{}'
// built successfully.".
//
// Locking: the source table is read-locked while its rows are copied; each
// index table is write-locked only while its own rows are inserted; the
// catalog mutex is held only to read the three ids. The caller holds no
// registry guard. From the copy of the source rows on, the build holds
// `FtsTermCache::lock_catch_up`, so a query's catch-up never interleaves
// with its inserts. The term map of the new terms table goes into `cache`.
//
// A requested `interrupt` is polled before each block of documents is split
// into terms; once seen, the build stops before anything more is written
// and fails with "Interrupted" (the caller takes the index back).
//
// With `pool`, documents are split into terms, and the documents and edges
// stored, on its threads; the contents are the same with or without it.
#pragma once

#include <expected>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/common/columnar/data_chunk.h"
#include "core/common/errors.h"
#include "core/common/interrupt.h"
#include "core/fts/fts_index_tables.h"
#include "core/fts/fts_term_cache.h"
#include "core/storage/table_registry.h"

namespace tolv {

class WorkerPool;

std::expected<std::vector<DataChunk>, ExecutionError> build_fts_index(const FtsIndexTables& index,
                                                                      TableRegistry& registry,
                                                                      SharedCatalog& catalog, FtsTermCache& cache,
                                                                      WorkerPool* pool = nullptr,
                                                                      const Interrupt* interrupt = nullptr);

}  // namespace tolv
