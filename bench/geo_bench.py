#!/usr/bin/python3
"""Benchmark of the geocoder requests (filters, reverse lookup, typo tolerance) on a
generated corpus, reported as the ratios of their goals from one run.

    bench/geo_bench.py [--build-dir DIR] [--work DIR] [--docs N] [--typos N] [--repetitions N]

Builds (once, cached in --work) a corpus of --docs documents with bench/gen_corpus.py
and mirta-index, then:
  - runs bench/geo_bench (in process, --repetitions runs of each, interleaved at random,
    medians): every filtered query over the same query without a filter (filters every
    document passes; an attr3 set held by about 1% of the documents, the same each time
    and alternating with another; a box around a city centre, also about 1%; a box of the
    whole city, about 7%), and the p50 and p99 of ReverseLocations in wall and CPU time,
    and of each point's fastest call (what is left of a p99 without the machine's load);
  - starts the service on 127.0.0.1 and times one client calling in a loop (grpcio):
    ReverseLocations within 1 km against a call that does no work (a query with no
    token), and --typos queries made from corpus texts with one random edit (insert,
    delete, substitute, transpose) in one word of 5 or more characters: how often the
    source document is in the top 10 with and without `fuzzy`, and the p50 and p99 of
    those calls; and the same texts without typos with and without `fuzzy`.
Every run is bounded in count and time and talks to 127.0.0.1 only.
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "blackbox"))

from search_bench import latencies, prepare, start_service  # noqa: E402

LETTERS = "abcdefghijklmnopqrstuvwxyzäöüéèßłąó"


def in_process(build, manifest, repetitions):
    """Medians over `repetitions` runs of every benchmark, the runs of all of them shuffled
    together, so that a change in the machine's load falls on filtered and plain alike."""
    out = subprocess.run([str(build / "bench" / "geo_bench"), "--benchmark_format=json",
                          "--benchmark_min_time=0.2", f"--benchmark_repetitions={repetitions}",
                          "--benchmark_enable_random_interleaving=true",
                          "--benchmark_report_aggregates_only=true"],
                         env={"MIRTA_BENCH_MANIFEST": str(manifest)}, capture_output=True, text=True,
                         timeout=3600, check=True).stdout
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b
    return medians


def typo(rng, word):
    i = rng.randrange(len(word))
    kind = rng.randrange(4)
    if kind == 0:
        return word[:i] + rng.choice(LETTERS) + word[i:]
    if kind == 1:
        return word[:i] + word[i + 1:]
    if kind == 2:
        return word[:i] + rng.choice([c for c in LETTERS if c != word[i]]) + word[i + 1:]
    i = min(i, len(word) - 2)
    if word[i] == word[i + 1]:
        return word[:i] + rng.choice(LETTERS) + word[i + 1:]
    return word[:i] + word[i + 1] + word[i] + word[i + 2:]


def typo_queries(corpus, count, seed=5):
    """(query with one typo, query as written, id of its document), from random texts."""
    rng = random.Random(seed)
    with open(corpus, encoding="utf-8") as f:
        lines = [line for _, line in zip(range(200_000), f)]
    out = []
    while len(out) < count:
        doc = json.loads(rng.choice(lines))
        words = doc["text"].split(" ")
        long = [i for i, w in enumerate(words) if sum(ch.isalpha() for ch in w) >= 5 and w.isalpha()]
        if not long:
            continue
        i = rng.choice(long)
        broken = words[:i] + [typo(rng, words[i])] + words[i + 1:]
        out.append((" ".join(broken), doc["text"], doc["id"]))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", type=Path, default=ROOT / "build")
    ap.add_argument("--work", type=Path, default=Path(tempfile.gettempdir()) / "mirta-geo-bench")
    ap.add_argument("--docs", type=int, default=2_000_000)
    ap.add_argument("--typos", type=int, default=1000)
    ap.add_argument("--repetitions", type=int, default=7)
    args = ap.parse_args()
    manifest, overlay = prepare(args.build_dir, args.work, args.docs, 10)
    corpus = args.work / f"docs-{args.docs}.jsonl"

    print(f"in process (medians of {args.repetitions} interleaved runs, load {os.getloadavg()[0]:.1f}) ...",
          flush=True)
    med = in_process(args.build_dir, manifest, args.repetitions)
    print(f"load afterwards {os.getloadavg()[0]:.1f}")
    variants = ("all", "box_all", "1pct", "1pct_cold", "box_city", "box_berlin")
    print(f"\nfiltered / plain (CPU time){'':22} {'plain us':>9}" + "".join(f" {v:>10}" for v in variants))
    for name in sorted({n.rsplit("/", 1)[0] for n in med if n.count("/") == 2 and not n.startswith("reverse")}):
        cpu = {v: med[f"{name}/{v}"]["cpu_time"] for v in ("plain",) + variants}
        print(f"{name:48} {cpu['plain']:9.1f}" + "".join(f" {cpu[v] / cpu['plain']:10.2f}" for v in variants))
    for name in ("reverse/1km_10", "reverse/20000km_100", "reverse/20000km_100_anywhere"):
        r = med[name]
        print(f"{name:30} wall p50 {r['p50_us']:7.1f} p99 {r['p99_us']:8.1f} us; CPU p50 {r['cpu_p50_us']:7.1f} "
              f"p99 {r['cpu_p99_us']:7.1f}; each point's fastest: p99 {r['best_p99_us']:7.1f} "
              f"max {r['best_max_us']:7.1f} us")

    from conftest import pb2
    import grpc
    m = pb2()
    proc, port = start_service(args.build_dir, manifest, overlay)
    try:
        channel = grpc.insecure_channel(f"127.0.0.1:{port}")
        base = "/mirta_search.MirtaSearchService/"

        def method(name, response):
            return channel.unary_unary(base + name, request_serializer=lambda r: r.SerializeToString(),
                                       response_deserializer=response.FromString)

        search = method("SearchLocations", m.SearchLocationsResponse)
        reverse = method("ReverseLocations", m.ReverseLocationsResponse)
        rng = random.Random(9)
        with open(corpus, encoding="utf-8") as f:
            points = [(d["lat"], d["lon"]) for d in (json.loads(line) for _, line in zip(range(5000), f))]
        for _ in range(200):  # warm the mappings
            lat, lon = rng.choice(points)
            reverse(m.ReverseLocationsRequest(latitude=lat, longitude=lon))
        floor = latencies(lambda: search(m.SearchLocationsRequest(query="a b")), 3000, 10)

        def one_reverse():
            lat, lon = rng.choice(points)
            reverse(m.ReverseLocationsRequest(latitude=lat + rng.uniform(-0.005, 0.005),
                                              longitude=lon + rng.uniform(-0.005, 0.005)))
        rev = latencies(one_reverse, 3000, 10)
        print(f"\nend to end p50 (ms): no-work call {floor[0]:.3f}, reverse 1 km {rev[0]:.3f}: "
              f"ratio {rev[0] / floor[0]:.2f}")

        queries = typo_queries(corpus, args.typos)
        found = {True: 0, False: 0}
        times = {True: [], False: []}
        for broken, _, doc_id in queries:
            for fuzzy in (False, True):
                t0 = time.perf_counter()
                hits = search(m.SearchLocationsRequest(query=broken, limit=10, fuzzy=fuzzy)).hits
                times[fuzzy].append(time.perf_counter() - t0)
                found[fuzzy] += any(h.id == doc_id for h in hits)
        clean = {True: [], False: []}
        for _, text, _ in queries:
            for fuzzy in (False, True):
                t0 = time.perf_counter()
                search(m.SearchLocationsRequest(query=text, limit=10, fuzzy=fuzzy))
                clean[fuzzy].append(time.perf_counter() - t0)

        def p(ts, q):
            ts = sorted(ts)
            return ts[min(len(ts) - 1, int(len(ts) * q))] * 1e3
        n = len(queries)
        print(f"typo queries ({n}): source in top 10 with fuzzy {found[True] / n:.1%}, "
              f"without {found[False] / n:.1%}")
        print(f"typo queries with fuzzy: p50 {p(times[True], 0.5):.3f} ms, p99 {p(times[True], 0.99):.3f} ms")
        print(f"the same texts without typos: p50 with fuzzy {p(clean[True], 0.5):.3f} ms, without "
              f"{p(clean[False], 0.5):.3f} ms: ratio {p(clean[True], 0.5) / p(clean[False], 0.5):.2f}")
        print(f"   (p50 of the no-work call {floor[0]:.3f} ms; medians {statistics.median(clean[True]) * 1e3:.3f} "
              f"/ {statistics.median(clean[False]) * 1e3:.3f})")
    finally:
        proc.kill()
        proc.wait()


if __name__ == "__main__":
    main()
