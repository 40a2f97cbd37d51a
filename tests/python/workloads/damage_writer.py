"""Child process of the damage test: holds a read transaction open (so no
commit is followed by a checkpoint and its records stay only in the log),
commits four statements, says "done" and waits to be killed.

Usage: damage_writer.py DB_DIR"""
import sys
import time

import tolv

db = tolv.Database(sys.argv[1])
hold, conn = tolv.Connection(db), tolv.Connection(db)
hold.execute("BEGIN TRANSACTION")
hold.execute("MATCH (p:P) RETURN count(*)")
conn.execute("CREATE (:P {id: 1000, name: 'new', v: 1.5})")
conn.execute("MATCH (p:P) WHERE p.id = 10 SET p.name = 'changed', p.v = -1.0")
conn.execute("MATCH (p:P) WHERE p.id = 20 DETACH DELETE p")
conn.execute("MATCH (a:P), (b:P) WHERE a.id = 1000 AND b.id = 0 CREATE (a)-[:K {w: 77}]->(b)")
print("done", flush=True)
time.sleep(600)
