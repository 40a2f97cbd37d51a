// `score_fts_query`: one full-text query against one full-text index.
// First the catch-up indexing (fts_catch_up.h), then BM25 over the query's
// terms (term_pipeline.h; a term repeated in the query counts again):
//
//   idf          = ln(((N - df) + 0.5) / (df + 0.5) + 1.0)
//   contribution = ((tf * 2.5) * idf) / (tf + 1.5)     (k1 = 1.5, b = 0)
//
// evaluated in exactly this order, in 64-bit floats. N is the documents
// table's row count (1.0 without a documents table); df a term's doc_freq
// (0 when it is not an Int64); tf an edge's term_freq (1.0 when it is not
// an Int64). Document lengths are never read.
//
// A document counts only while the source table, when it exists with the
// named column, holds a String at its row: a deleted row or a text set to
// null drops out; a text changed to another String is indexed again by the
// catch-up (found by its new terms, no longer by its old ones).
//
// With `snapshot` (the statement's), the answer is the one its snapshot
// gives: the rows it names as not reading as stored (fts_snapshot.h) are
// judged by the texts it sees (another transaction's open insert is no
// document, its open delete or SET leaves the row with its old text, the
// statement's own transaction's writes count), and N and each query
// term's doc_freq are those of the index as it would hold those texts; a
// query term only such a text holds counts too. Without such rows (the
// quiet case) the index answers alone, as without a snapshot.
//
// Result: one chunk with the columns doc_id (Int64) and score (Double), one
// row per document holding at least one query term, best score first and
// equal scores by ascending doc_id (a NaN score, possible only with a
// doc_freq written by hand, comes last). No rows for a query without known
// terms.
//
// Errors (ExecutionError, Execution kind): those of the catch-up, then
// "FTS terms table '{}' not found. Has the index been created?". A missing
// posting table gives the empty chunk; a missing source table or column
// skips the catch-up and the live-document test.
//
// Locking: the caller holds no registry guard. The scoring holds the
// index's lock (`FtsTermCache::index_lock`) shared, so no catch-up writes
// the index while it reads it. The source table (when it exists) is
// read-locked from the scoring on until the chunk is built, and the
// posting table under it; the terms and documents tables only while they
// are read.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/common/errors.h"
#include "core/fts/fts_index_tables.h"
#include "core/fts/fts_snapshot.h"
#include "core/fts/fts_term_cache.h"
#include "core/storage/table_registry.h"

namespace tolv {

std::expected<std::vector<DataChunk>, ExecutionError> score_fts_query(const FtsIndexTables& index,
                                                                      std::string_view query,
                                                                      TableRegistry& registry, FtsTermCache& cache,
                                                                      const FtsSourceSnapshot* snapshot = nullptr);

// The BM25 weight of one posting, as above.
double bm25_idf(double documents, int64_t doc_freq);
double bm25_contribution(double term_freq, double idf);

}  // namespace tolv
