"""Child process of the torn-log test: holds a read transaction open (so no
commit is followed by a checkpoint and the log keeps every record), commits
four statements of different kinds, says "done" and waits to be killed.

Usage: torn_log_writer.py DB_DIR EDGE_CSV"""
import sys
import time

import tolv

db = tolv.Database(sys.argv[1])
hold, conn = tolv.Connection(db), tolv.Connection(db)
hold.execute("BEGIN TRANSACTION")
hold.execute("MATCH (n:N) RETURN count(*)")
conn.execute("CREATE (:N {id: 100, name: 'x', tags: ['a', 'b']})")
conn.execute("MATCH (n:N) WHERE n.id = 1 SET n.tags = ['p', 'q', 'r'], n.name = 'changed'")
conn.execute(f"COPY E FROM '{sys.argv[2]}'")
conn.execute("MATCH (n:N) WHERE n.id = 2 DETACH DELETE n")
print("done", flush=True)
time.sleep(600)
