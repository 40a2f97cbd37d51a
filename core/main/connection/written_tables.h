// The tables a bound statement writes: what the statement path locks (with
// concurrent writes off) and what index maintenance revisits.
//
//   Query      DELETE: each target's table; SET: each item's table; CREATE:
//              each element's node table and rel table; MERGE clauses: as
//              the MERGE statement; FOREACH: the tables of its body
//              statements (recursively). Items whose variable has no table
//              name no table.
//   CopyFrom   the target table
//   Merge      the target table, each pattern element's node and rel table,
//              each ON CREATE and ON MATCH item's table
//   CreateDml  each pattern element's node and rel table
//   Union      the tables of both sides' queries, as Query
//   CopyTo     the tables of its query, as Query
//   others     none
// MERGE clauses and FOREACH bodies are listed because they write like the
// statements they resemble: leaving them out would let their writes escape
// the table locks.
//
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "core/binder/bound_statement.h"

namespace tolv {

// Table ids, ascending, each once.
std::vector<uint64_t> collect_written_tables(const binder::BoundStatement& statement);

// Whether the statement runs in a transaction of its own: the schema
// statements that change tables (CREATE/DROP/ALTER TABLE, CREATE VECTOR
// INDEX, CREATE FTS INDEX), COPY FROM, MERGE, CREATE, and a query with a
// DELETE, SET, CREATE or MERGE clause or a FOREACH whose body writes (also
// as a side of a UNION or the query of a COPY TO).
bool is_write_statement(const binder::BoundStatement& statement);

}  // namespace tolv
