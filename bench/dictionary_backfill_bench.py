#!/usr/bin/python3
"""How long the service takes to build a missing token dictionary in the background,
and what frequent-word queries cost before and after it.

    bench/dictionary_backfill_bench.py --index DIR [--build-dir DIR] [--work DIR]

--index is an index built by mirta-index (bench/search_bench.py leaves one in its work
directory). A copy of it without the dictionary and the word positions (hard links,
those two left out)
is served first with the background build off (every candidate scored), then with it
on: the time the build took is read from the service's log, and the same queries are
timed again once both are in place, which must be mirta-index's bytes. Answers must not
change. One client
calling in a loop; bounded in calls and time; talks to 127.0.0.1 only.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "blackbox"))
from search_bench import free_port, latencies, wait_for_port  # noqa: E402

DICT = Path("core-search-lexical-buckets") / "core-search-token-dictionary.bin"
POSITIONS = Path("core-search-lexical-buckets") / "core-search-word-positions.bin"
QUERIES = ["street", "de", "road", "rue", "berlin", "de la", "la rue", "main street", "1 rue de"]


def start(build, manifest, overlay, dictionary_build):
    port = free_port()
    env = {k: v for k, v in os.environ.items() if not k.startswith("MIRTA_SEARCH_")}
    env.update(NO_COLOR="1", MIRTA_SEARCH_DICTIONARY_BUILD=dictionary_build)
    proc = subprocess.Popen([build / "mirta-search", "--search-manifest", manifest, "--charger-overlay", overlay,
                             "--listen", f"127.0.0.1:{port}"], env=env, stdout=subprocess.PIPE, text=True)
    lines = []
    threading.Thread(target=lambda: [lines.append(line) for line in proc.stdout], daemon=True).start()
    wait_for_port(port)
    return proc, port, lines


def time_queries(port, calls, budget):
    import grpc
    from conftest import pb2, unary
    m = pb2()
    rows, answers = {}, {}
    with grpc.insecure_channel(f"127.0.0.1:{port}") as ch:
        for q in QUERIES:
            request = m.SearchLocationsRequest(query=q, limit=10)
            call = lambda: unary(ch, "SearchLocations", request, m.SearchLocationsResponse)  # noqa: E731
            answers[q] = [(h.id, h.score) for h in call().hits]
            rows[q] = latencies(call, calls, budget)
    return rows, answers


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--index", type=Path, required=True, help="an index directory built by mirta-index")
    ap.add_argument("--build-dir", type=Path, default=ROOT / "build")
    ap.add_argument("--work", type=Path, default=Path(tempfile.gettempdir()) / "mirta-backfill-bench")
    ap.add_argument("--calls", type=int, default=300, help="most calls per query")
    ap.add_argument("--budget", type=float, default=5.0, help="seconds per query")
    args = ap.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    args.work.mkdir(parents=True)
    index = args.work / "index"
    shutil.copytree(args.index, index, copy_function=os.link, ignore=shutil.ignore_patterns(DICT.name, POSITIONS.name))
    overlay = args.work / "chargers.json"
    overlay.write_text("[]")
    manifest = index / "core-search-manifest.json"

    proc, port, _ = start(args.build_dir, manifest, overlay, "0")
    try:
        before, before_answers = time_queries(port, args.calls, args.budget)
    finally:
        proc.kill()
        proc.wait()

    proc, port, lines = start(args.build_dir, manifest, overlay, "1")
    try:
        deadline = time.time() + 1800
        while not any("Token dictionary built" in line for line in lines):
            failed = [line for line in lines if " ERROR " in line]
            if failed or time.time() > deadline or proc.poll() is not None:
                sys.exit(f"the build did not finish: {failed or lines}")
            time.sleep(0.1)
        built = next(line for line in lines if "Token dictionary built" in line).strip()
        after, after_answers = time_queries(port, args.calls, args.budget)
    finally:
        proc.kill()
        proc.wait()

    same = all((index / f).read_bytes() == (args.index / f).read_bytes() for f in (DICT, POSITIONS))
    print(f"build: {built.split('seconds=')[-1]} s; the same bytes as mirta-index's: {same}")
    print(f"{'query':<14} {'p50 before':>10} {'p99 before':>10} {'p50 after':>10} {'p99 after':>10}  (ms)")
    for q in QUERIES:
        b, a = before[q], after[q]
        print(f"{q:<14} {b[0]:>10.2f} {b[1]:>10.2f} {a[0]:>10.2f} {a[1]:>10.2f}")
    changed = [q for q in QUERIES if before_answers[q] != after_answers[q]]
    if changed or not same:
        sys.exit(f"answers changed for {changed}" if changed else "the dictionary or word positions differ from mirta-index's")
    shutil.rmtree(args.work, ignore_errors=True)


if __name__ == "__main__":
    main()
