#!/usr/bin/python3
"""End-to-end benchmark of AutocompleteLocations: every keystroke of real queries.

    bench/autocomplete_bench.py [--build-dir DIR] [--work DIR] [--docs N] [--queries N]
                                [--also TEXT ...] [--slowest N]

Prepares the corpus and index as bench/search_bench.py does (an index built by this
mirta-index, so it has the token dictionary), takes --queries texts of the corpus as
the queries people type (first one to four words, seeded), starts the service on
127.0.0.1 and calls AutocompleteLocations for every prefix of every query ("b", "be",
"ber", ... the whole text) --repeat times; --also adds texts of your own (a hard case
typed the same way). Reports median and p99 latency per prefix length in characters,
next to SearchLocations on the completed texts and the client's own floor (a call
rejected before any work), and the --slowest keystrokes by their fastest call. Bounded
in count; 127.0.0.1 only.
"""
import argparse
import json
import os
import random
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "blackbox"))
sys.path.insert(0, str(ROOT / "bench"))
from search_bench import prepare, start_service  # noqa: E402


def pick_queries(corpus, count, seed):
    rng = random.Random(seed)
    texts = []
    with open(corpus, encoding="utf-8") as f:
        for i, line in enumerate(f):
            if i % 997 == 0:
                texts.append(json.loads(line)["text"])
            if len(texts) >= count * 20:
                break
    rng.shuffle(texts)
    out = []
    for text in texts[:count]:
        words = text.replace(",", " ").split()
        out.append(" ".join(words[:rng.randint(1, min(4, len(words)))]))
    return out


def percentile(times, q):
    times = sorted(times)
    return times[min(len(times) - 1, int(len(times) * q))]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", type=Path, default=ROOT / "build")
    ap.add_argument("--work", type=Path, default=Path(tempfile.gettempdir()) / "mirta-search-bench")
    ap.add_argument("--docs", type=int, default=2_000_000)
    ap.add_argument("--queries", type=int, default=50)
    ap.add_argument("--repeat", type=int, default=5, help="calls per keystroke")
    ap.add_argument("--limit", type=int, default=10)
    ap.add_argument("--also", action="append", default=[], help="a text typed besides the picked ones")
    ap.add_argument("--slowest", type=int, default=1, help="keystrokes listed by their fastest call")
    args = ap.parse_args()
    build = args.build_dir.resolve()
    manifest, overlay = prepare(build, args.work, args.docs, 200_000)
    if not (manifest.parent / "core-search-lexical-buckets" / "core-search-token-dictionary.bin").exists():
        sys.exit(f"{manifest.parent} was indexed without the token dictionary; rebuild it with this mirta-index "
                 "(or use a --work directory without an index; the corpus may be a symbolic link)")
    queries = pick_queries(args.work / f"docs-{args.docs}.jsonl", args.queries, 1) + args.also

    os.environ.setdefault("MIRTA_BUILD_DIR", str(build))
    import grpc
    from conftest import pb2
    m = pb2()
    server, port = start_service(build, manifest, overlay)
    try:
        channel = grpc.insecure_channel(f"127.0.0.1:{port}")

        def method(name):
            return channel.unary_unary(f"/mirta_search.MirtaSearchService/{name}",
                                       request_serializer=lambda x: x.SerializeToString(),
                                       response_deserializer=m.SearchLocationsResponse.FromString)
        complete, search = method("AutocompleteLocations"), method("SearchLocations")

        def timed(call, req):
            t0 = time.perf_counter()
            try:
                call(req, timeout=60)
            except grpc.RpcError as e:
                if e.code() != grpc.StatusCode.INVALID_ARGUMENT:
                    raise
            return (time.perf_counter() - t0) * 1e3

        by_length, whole, floor, steady = {}, [], [], {}
        for q in queries:  # warm up: index files built, page cache filled
            timed(search, m.SearchLocationsRequest(query=q, limit=args.limit))
            timed(complete, m.SearchLocationsRequest(query=q[:2], limit=args.limit))
        slowest = (0, "")
        for q in queries:
            for n in range(1, len(q) + 1):
                req = m.SearchLocationsRequest(query=q[:n], limit=args.limit)
                for _ in range(args.repeat):
                    t = timed(complete, req)
                    by_length.setdefault(n, []).append(t)
                    if n >= 2:
                        steady[q[:n]] = min(t, steady.get(q[:n], t))
                    if n >= 2 and t > slowest[0]:
                        slowest = (t, q[:n])
            req = m.SearchLocationsRequest(query=q, limit=args.limit)
            whole += [timed(search, req) for _ in range(args.repeat)]
            floor += [timed(search, m.SearchLocationsRequest(query="a")) for _ in range(args.repeat)]
    finally:
        server.kill()
        server.wait()

    print(f"\nAutocompleteLocations, {args.docs} documents, {len(queries)} queries, {args.repeat} calls per "
          f"keystroke, limit {args.limit}, {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    print(f"{'prefix chars':>12} {'calls':>6} {'median ms':>10} {'p99 ms':>9}")
    for n in sorted(by_length):
        t = by_length[n]
        print(f"{n:12d} {len(t):6d} {statistics.median(t):10.3f} {percentile(t, 0.99):9.3f}"
              + ("  (rejected: one character)" if n == 1 else ""))
    rest = [t for n, ts in by_length.items() if n >= 2 for t in ts]
    print(f"{'all >= 2':>12} {len(rest):6d} {statistics.median(rest):10.3f} {percentile(rest, 0.99):9.3f}")
    print(f"{'SearchLocations on the completed texts':40} median {statistics.median(whole):.3f} ms, "
          f"p99 {percentile(whole, 0.99):.3f} ms")
    print(f"{'client floor (rejected query)':40} median {statistics.median(floor):.3f} ms, "
          f"p99 {percentile(floor, 0.99):.3f} ms")
    print(f"slowest keystroke: {slowest[1]!r} {slowest[0]:.3f} ms")
    for typed, t in sorted(steady.items(), key=lambda kv: -kv[1])[:args.slowest]:
        print(f"  steady {t:9.3f} ms  {typed!r}")
    print("queries:", "; ".join(queries))


if __name__ == "__main__":
    main()
