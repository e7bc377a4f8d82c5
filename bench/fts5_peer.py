#!/usr/bin/python3
"""SQLite FTS5 in process, on the same documents and queries as bench/search_bench.py.

    bench/fts5_peer.py --corpus docs-N.jsonl [--db PATH] [--calls N] [--budget S] [--delete]

Builds (once, cached at --db) an FTS5 table of the corpus texts next to a plain table
of the records, then times, per query of bench/search_queries.tsv, the in-process
MATCH of every query token (implicit AND), ranked by FTS5's own bm25, cut to the
request's limit, with each hit's record and text fetched: the work one SearchLocations
call does, inside one process, no network. Bias columns are ignored (FTS5 has no
distance term). Prints the median and p99 in microseconds per query; --delete removes
the database afterwards.
"""
import argparse
import json
import os
import re
import sqlite3
import statistics
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]

SCHEMA = """
CREATE TABLE docs(rowid INTEGER PRIMARY KEY, id INTEGER, lat REAL, lon REAL,
                  attr1 INTEGER, attr2 INTEGER, attr3 INTEGER, text TEXT);
CREATE VIRTUAL TABLE docs_fts USING fts5(text, content='docs', content_rowid='rowid',
                                         tokenize='unicode61 remove_diacritics 0');
"""

QUERY = """
SELECT d.id, d.lat, d.lon, d.attr1, d.attr2, d.attr3, d.text
FROM (SELECT rowid FROM docs_fts WHERE docs_fts MATCH ? ORDER BY rank LIMIT ?) AS m
JOIN docs AS d ON d.rowid = m.rowid
"""


def build(db, corpus):
    tmp = db.with_suffix(".partial")
    if tmp.exists():
        tmp.unlink()
    con = sqlite3.connect(tmp)
    con.executescript("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;" + SCHEMA)

    def rows():
        with open(corpus, encoding="utf-8") as f:
            for n, line in enumerate(f):
                d = json.loads(line)
                yield (n, d["id"], d["lat"], d["lon"], d.get("attr1", 0), d.get("attr2", 0),
                       d.get("attr3", 65535), d["text"])

    con.executemany("INSERT INTO docs VALUES (?,?,?,?,?,?,?,?)", rows())
    con.execute("INSERT INTO docs_fts(rowid, text) SELECT rowid, text FROM docs")
    con.execute("INSERT INTO docs_fts(docs_fts) VALUES ('optimize')")
    con.commit()
    con.close()
    tmp.rename(db)


def match_expression(query):
    # Our tokens: lowercased runs of word characters, at least 2 long; each quoted so
    # FTS5 reads it as a plain term, never as an operator.
    tokens = [t for t in re.findall(r"[^\W_]+", query.lower()) if len(t) >= 2]
    return " ".join('"' + t.replace('"', '""') + '"' for t in tokens)


def load_queries():
    out = []
    for line in (ROOT / "bench" / "search_queries.tsv").read_text().splitlines():
        if line and not line.startswith("#"):
            cols = line.split("\t")
            out.append((cols[0], cols[1]))
    return out


def measure(con, expr, limit, max_calls, budget_s):
    times = []
    rows = []
    end = time.perf_counter() + budget_s
    while len(times) < max_calls and (len(times) < 5 or time.perf_counter() < end):
        t0 = time.perf_counter()
        rows = con.execute(QUERY, (expr, limit)).fetchall()
        times.append(time.perf_counter() - t0)
    times.sort()
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    return statistics.median(times) * 1e6, p99 * 1e6, len(times), len(rows)


def candidate_count(con, expr):
    return con.execute("SELECT count(*) FROM docs_fts WHERE docs_fts MATCH ?", (expr,)).fetchone()[0]


def run(corpus, db, calls, budget):
    """Builds the database when missing, prints the table and returns {(class, query): median us}."""
    if not db.exists():
        print(f"building {db} from {corpus} ...", flush=True)
        t0 = time.perf_counter()
        build(db, corpus)
        print(f"built in {time.perf_counter() - t0:.0f} s", flush=True)
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    con.execute("PRAGMA cache_size=-1000000")  # 1 GB: the whole database stays in memory
    queries = load_queries()
    for _, text in queries:  # warm up: pages read into SQLite's cache
        con.execute(QUERY, (match_expression(text), 10)).fetchall()
    print(f"\nSQLite {sqlite3.sqlite_version} FTS5 in process, {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"{'case':40} {'matches':>8} {'hits':>5} {'median us':>10} {'p99 us':>9} {'calls':>6}")
    medians = {}
    for cls, text in queries:
        expr = match_expression(text)
        med, p99, n, hits = measure(con, expr, 10, calls, budget)
        medians[(cls, text)] = med
        print(f"{(cls + ': ' + text)[:40]:40} {candidate_count(con, expr):8d} {hits:5d} {med:10.1f} {p99:9.1f} "
              f"{n:6d}", flush=True)
    con.close()
    return medians


def default_db(corpus):
    return Path(tempfile.gettempdir()) / f"mirta-fts5-{Path(corpus).stem}.sqlite"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", type=Path, required=True)
    ap.add_argument("--db", type=Path, default=None)
    ap.add_argument("--calls", type=int, default=2000, help="most calls per query")
    ap.add_argument("--budget", type=float, default=3.0, help="seconds per query")
    ap.add_argument("--delete", action="store_true", help="remove the database at the end")
    args = ap.parse_args()
    db = args.db or default_db(args.corpus)
    try:
        run(args.corpus, db, args.calls, args.budget)
    finally:
        if args.delete:
            db.unlink(missing_ok=True)


if __name__ == "__main__":
    main()
