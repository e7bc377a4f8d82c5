#!/usr/bin/python3
"""End-to-end benchmark of mirta-search on a generated corpus.

    bench/search_bench.py [--build-dir DIR] [--work DIR] [--docs N] [--chargers N] [--tail N] [--no-nodict]
                          [--nodict-built]

Builds (once, cached in --work) a corpus of --docs address documents with
bench/gen_corpus.py and mirta-index, and a charger overlay of --chargers records;
starts the service on 127.0.0.1 and reports, per query of bench/search_queries.tsv,
of the tail class and for a small and a large box:
  - median and p99 latency of one client calling in a loop (grpcio; the client's own
    cost is shown by the "client floor" row, a call rejected before any work),
  - calls per second under h2load with several connections and concurrent streams,
  - when bench/search_floor_bench is built, the in-process time of each query next to
    its I/O floors (postings, records and texts read from the kept mappings, or with a
    positioned read each from the page cache; no scoring);
  - when bench/grpc_peer/grpc_peer_server is built (-DMIRTA_BENCH_PEERS=ON), the median
    and p99 of a call the official gRPC C++ server answers without work, timed by the
    same client in the same way: the round trip no server can go below;
  - with --fts5, SQLite FTS5 in process on the same documents and queries
    (bench/fts5_peer.py; its database is cached in the temporary directory);
and at the end one line per query: resident floor, FTS5, median and p99 end to end,
and median / (resident floor + no-work round trip).
The tail class is taken from the corpus itself: the --tail most frequent pairs of
tokens in one document, in both orders, and the --tail most frequent tokens. It runs
on the index as built and again (class "tail-nodict") on a copy without the token
dictionary and the facts built with it, as an index built by another builder would be.
With --nodict-built, the service first builds them there in the background: the run waits
for it, reports how long it took, the service's CPU time and its peak memory meanwhile,
and then times every class on that copy (class names prefixed "built-").
Every run is bounded in count and time and talks to 127.0.0.1 only.
"""
import argparse
import atexit
import json
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "blackbox"))


def sh(*args, **kw):
    return subprocess.run([str(a) for a in args], check=True, **kw)


def prepare(build, work, docs, chargers):
    work.mkdir(parents=True, exist_ok=True)
    corpus = work / f"docs-{docs}.jsonl"
    index = work / f"index-{docs}"
    overlay = work / f"chargers-{chargers}.json"
    if not corpus.exists():
        print(f"generating {docs} documents ...", flush=True)
        sh(sys.executable, ROOT / "bench" / "gen_corpus.py", "docs", "--count", docs, "--seed", 1,
           "--output", corpus)
    if not (index / "core-search-manifest.json").exists():
        print("indexing ...", flush=True)
        sh(build / "tools" / "mirta-index" / "mirta-index", "--input", corpus, "--output", index)
    if not overlay.exists():
        sh(sys.executable, ROOT / "bench" / "gen_corpus.py", "chargers", "--count", chargers, "--seed", 1,
           "--output", overlay)
    return index / "core-search-manifest.json", overlay


def tail_queries(corpus, count, sample=200_000, candidates=40):
    """The `count` most frequent token pairs of a document (both orders) and tokens,
    counted on the first `sample` documents of the corpus (cached beside it)."""
    cache = corpus.with_name(corpus.name + f".tail-{count}-{sample}.tsv")
    if cache.exists():
        return [tuple(line.split("\t")) for line in cache.read_text(encoding="utf-8").splitlines()]
    import search_index as si
    from collections import Counter
    from itertools import combinations
    docs = []
    with open(corpus, encoding="utf-8") as f:
        for i, line in enumerate(f):
            if i == sample:
                break
            docs.append(sorted(set(si.and_tokens(json.loads(line)["text"]))))
    single = Counter(t for toks in docs for t in toks)
    frequent = {t for t, _ in single.most_common(candidates)}
    pairs = Counter(p for toks in docs for p in combinations([t for t in toks if t in frequent], 2))
    out = []
    for (a, b), _ in pairs.most_common(count):
        out += [("tail", f"{a} {b}"), ("tail", f"{b} {a}")]
    out += [("tail", t) for t, _ in single.most_common(count)]
    cache.write_text("".join(f"{c}\t{q}\n" for c, q in out), encoding="utf-8")
    return out


def without_dictionary(index, scratch):
    """A copy of the index (hard links) without the token dictionary and the facts built with it."""
    copy = scratch / "index-nodict"

    def link(src, dst):
        try:
            os.link(src, dst)
        except OSError:  # another file system
            shutil.copy2(src, dst)

    shutil.copytree(index, copy, copy_function=link)
    buckets = copy / "core-search-lexical-buckets"
    for name in ("core-search-token-dictionary.bin", "core-search-word-positions.bin",
                 "core-search-adjacent-words.bin", "core-search-word-pairs.bin"):
        (buckets / name).unlink(missing_ok=True)
    return copy / "core-search-manifest.json"


def load_queries(extra=()):
    out = []
    lines = (ROOT / "bench" / "search_queries.tsv").read_text().splitlines()
    for line in lines + ["\t".join(q) for q in extra]:
        if not line or line.startswith("#"):
            continue
        cols = line.split("\t")
        fields = {"query": cols[1], "limit": 10}
        if len(cols) >= 5:
            fields.update(near_latitude=float(cols[2]), near_longitude=float(cols[3]),
                          near_radius_m=float(cols[4]))
        out.append((cols[0], cols[1], fields))
    return out


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, attempts=600):
    """Returns once 127.0.0.1:port accepts a connection, or after about a minute."""
    for _ in range(attempts):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.1)


def start_service(build, manifest, overlay, log=None):
    """mirta-search on a free loopback port, once it accepts connections; returns (process, port).
    Its log (standard output) goes to `log` (a file) when given."""
    port = free_port()
    env = {k: v for k, v in os.environ.items() if not k.startswith("MIRTA_SEARCH_")}
    if log:
        env["NO_COLOR"] = "1"
    proc = subprocess.Popen([build / "mirta-search", "--search-manifest", manifest, "--charger-overlay", overlay,
                             "--listen", f"127.0.0.1:{port}"], env=env, stdout=log or subprocess.DEVNULL)
    wait_for_port(port)
    return proc, port


def proc_status(pid):
    """Peak resident and current anonymous memory (KiB) and CPU seconds of a process of ours."""
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, value = line.partition(":")
        fields[name] = value.strip()
    stat = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    cpu = (int(stat[11]) + int(stat[12])) / os.sysconf("SC_CLK_TCK")
    return int(fields["VmHWM"].split()[0]), int(fields["RssAnon"].split()[0]), cpu


def wait_for_dictionary(proc, log_path, limit_s=3600):
    """Waits (at most `limit_s`) for the service's background dictionary build; prints its
    time, the service's CPU time and its peak memory meanwhile. False when it failed."""
    start = time.perf_counter()
    peak_anon = 0
    while time.perf_counter() - start < limit_s and proc.poll() is None:
        hwm, anon, cpu = proc_status(proc.pid)
        peak_anon = max(peak_anon, anon)
        log = log_path.read_text(errors="replace")
        done = re.search(r"Token dictionary built.*seconds\W*([0-9.]+)", log)
        pairs = re.search(r"Word pairs built.*seconds\W*([0-9.]+)", log)
        if (done and pairs) or "ERROR" in log:
            took = f"built in {done.group(1)} s + word pairs {pairs.group(1)} s" if done and pairs else "FAILED"
            print(f"background dictionary build: {took} "
                  f"(waited {time.perf_counter() - start:.1f} s), service CPU {cpu:.1f} s, peak resident "
                  f"{hwm / 1024:.0f} MiB (mapped index pages included), peak anonymous {peak_anon / 1024:.0f} MiB",
                  flush=True)
            return bool(done and pairs)
        time.sleep(0.5)
    print("background dictionary build: not finished in time", flush=True)
    return False


def time_queries(port, m, queries, prefix, calls, budget, end_to_end):
    """Times each (class, text, fields) on the service at `port` into end_to_end[(prefix + class, text)]."""
    import grpc
    channel = grpc.insecure_channel(f"127.0.0.1:{port}")
    search = channel.unary_unary("/mirta_search.MirtaSearchService/SearchLocations",
                                 request_serializer=lambda x: x.SerializeToString(),
                                 response_deserializer=m.SearchLocationsResponse.FromString)
    for cls, text, fields in queries:
        req = m.SearchLocationsRequest(**fields)
        search(req, timeout=60)
        med, p99, n = latencies(lambda r=req: search(r, timeout=60), calls, budget)
        end_to_end[(prefix + cls, text)] = (med, p99)
        print(f"{(prefix + cls + ': ' + text)[:58]:58} {med:10.3f} {p99:9.3f} {n:6d}", flush=True)
    channel.close()


def latencies(call, max_calls, budget_s):
    times = []
    end = time.perf_counter() + budget_s
    while len(times) < max_calls and (len(times) < 5 or time.perf_counter() < end):
        t0 = time.perf_counter()
        call()
        times.append(time.perf_counter() - t0)
    times.sort()
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    return statistics.median(times) * 1e3, p99 * 1e3, len(times)


def h2load(port, method, payload, calls, clients, streams, work):
    body = work / "h2load-request"
    body.write_bytes(struct.pack(">BI", 0, len(payload)) + payload)
    out = subprocess.run(
        ["timeout", "120", "h2load", "-n", str(calls), "-c", str(clients), "-m", str(streams), "-t", "1",
         "-d", str(body), "-H", "content-type: application/grpc", "-H", "te: trailers",
         f"http://127.0.0.1:{port}/mirta_search.MirtaSearchService/{method}"],
        capture_output=True, text=True).stdout
    rate = re.search(r"finished in [^,]*, ([0-9.]+) req/s", out)
    ok = re.search(r"(\d+) succeeded", out)
    return (float(rate.group(1)) if rate else float("nan")), (int(ok.group(1)) if ok else 0)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", type=Path, default=ROOT / "build")
    ap.add_argument("--work", type=Path, default=Path(tempfile.gettempdir()) / "mirta-search-bench")
    ap.add_argument("--docs", type=int, default=2_000_000)
    ap.add_argument("--chargers", type=int, default=200_000)
    ap.add_argument("--calls", type=int, default=300, help="most calls per query for latency")
    ap.add_argument("--budget", type=float, default=8.0, help="seconds per query for latency")
    ap.add_argument("--fts5", action="store_true", help="also time SQLite FTS5 in process (bench/fts5_peer.py)")
    ap.add_argument("--no-rate", action="store_true", help="skip the calls per second under h2load")
    ap.add_argument("--tail", type=int, default=3, help="frequent token pairs and tokens in the tail class")
    ap.add_argument("--no-nodict", action="store_true",
                    help="skip the tail class on the copy without dictionary (slow on large corpora until the "
                         "service's own build finished)")
    ap.add_argument("--nodict-built", action="store_true",
                    help="on the copy without dictionary, wait for the service's background build, then time "
                         "every class there")
    args = ap.parse_args()
    build = args.build_dir.resolve()

    manifest, overlay = prepare(build, args.work, args.docs, args.chargers)
    # Request bodies and reports go here: --work may be a shared corpus that is not ours to write.
    scratch = Path(tempfile.mkdtemp(prefix="mirta-search-bench-"))
    atexit.register(shutil.rmtree, scratch, True)  # also when a step fails
    os.environ.setdefault("MIRTA_BUILD_DIR", str(build))
    import grpc
    from conftest import pb2  # the service's own protocol definition, compiled by protoc
    m = pb2()
    tail = tail_queries(args.work / f"docs-{args.docs}.jsonl", args.tail) if args.tail else []
    queries_tsv = scratch / "queries.tsv"
    queries_tsv.write_text("\n".join([(ROOT / "bench" / "search_queries.tsv").read_text()]
                                     + ["\t".join(q) for q in tail]) + "\n", encoding="utf-8")
    end_to_end = {}  # (class, query) -> (median ms, p99 ms)
    if tail and not args.no_nodict and not args.nodict_built:
        nodict = [("tail-nodict", q, {"query": q, "limit": 10}) for _, q in tail]
        print(f"\ntail class on an index without token dictionary ({len(nodict)} queries):", flush=True)
        server, port = start_service(build, without_dictionary(manifest.parent, scratch), overlay)
        try:
            time_queries(port, m, nodict, "", args.calls, args.budget, end_to_end)
        finally:
            server.kill()
            server.wait()
    built_classes = []
    if args.nodict_built:
        print("\nindex without token dictionary, once the service built it:", flush=True)
        log_path = scratch / "nodict-built.log"
        with open(log_path, "wb") as log:
            server, port = start_service(build, without_dictionary(manifest.parent, scratch), overlay, log)
        try:
            if wait_for_dictionary(server, log_path):
                built_classes = load_queries(tail)
                time_queries(port, m, built_classes, "built-", args.calls, args.budget, end_to_end)
        finally:
            server.kill()
            server.wait()

    server, port = start_service(build, manifest, overlay)
    try:
        channel = grpc.insecure_channel(f"127.0.0.1:{port}", options=[("grpc.max_receive_message_length", -1)])
        search = channel.unary_unary("/mirta_search.MirtaSearchService/SearchLocations",
                                     request_serializer=lambda x: x.SerializeToString(),
                                     response_deserializer=m.SearchLocationsResponse.FromString)
        box = channel.unary_unary("/mirta_search.MirtaSearchService/GetChargingStationsInBox",
                                  request_serializer=lambda x: x.SerializeToString(),
                                  response_deserializer=m.ChargingStationBoxResponse.FromString)

        cases = []
        for cls, text, fields in load_queries(tail):
            req = m.SearchLocationsRequest(**fields)
            cases.append((f"{cls}: {text}" + (" (bias)" if "near_radius_m" in fields else ""),
                          "SearchLocations", req, lambda r=req: search(r, timeout=60), (cls, text)))
        for label, fields in [("box: small (Berlin centre)", dict(min_longitude=13.35, min_latitude=52.49,
                                                                  max_longitude=13.45, max_latitude=52.55)),
                              ("box: Europe, default limit 800", dict(min_longitude=-10, min_latitude=35,
                                                                       max_longitude=30, max_latitude=60)),
                              ("box: Europe, max_results 100000", dict(min_longitude=-10, min_latitude=35,
                                                                       max_longitude=30, max_latitude=60,
                                                                       max_results=100000))]:
            req = m.ChargingStationBoxRequest(**fields)
            cases.append((label, "GetChargingStationsInBox", req, lambda r=req: box(r, timeout=60), None))

        def rejected():
            try:
                search(m.SearchLocationsRequest(query="a"), timeout=10)
            except grpc.RpcError:
                pass

        for _, _, _, call, _ in cases:  # warm up: index files built, page cache filled
            call()
        print(f"\nmirta-search, {args.docs} documents, {args.chargers} chargers, {os.cpu_count()} cores, "
              f"load average {os.getloadavg()[0]:.1f}")
        print(f"{'case':58} {'results':>8} {'median ms':>10} {'p99 ms':>9} {'calls':>6} {'calls/s':>9}")
        med, p99, n = latencies(rejected, args.calls, args.budget)
        rate, _ = (float("nan"), 0) if args.no_rate else h2load(
            port, "SearchLocations", m.SearchLocationsRequest(query="a").SerializeToString(), 20000, 4, 16, scratch)
        print(f"{'client floor (rejected query)':58} {'-':>8} {med:10.3f} {p99:9.3f} {n:6d} {rate:9.0f}")
        # A successful call without work: the query "a b" has no token, so no file is read.
        no_work = m.SearchLocationsRequest(query="a b")
        med, p99, n = latencies(lambda: search(no_work, timeout=10), args.calls, args.budget)
        rate, _ = (float("nan"), 0) if args.no_rate else h2load(
            port, "SearchLocations", no_work.SerializeToString(), 20000, 4, 16, scratch)
        print(f"{'no-work call (query a b: OK, no hits)':58} {0:8d} {med:10.3f} {p99:9.3f} {n:6d} {rate:9.0f}")
        own_round_trip = med
        for label, method, req, call, key in cases:
            resp = call()
            results = len(resp.hits) if method == "SearchLocations" else len(resp.stations)
            med, p99, n = latencies(call, args.calls, args.budget)
            if key:
                end_to_end[key] = (med, p99)
            # Enough calls for about ten seconds at the single-client rate, bounded.
            budget_calls = int(max(50, min(20000, 10_000 / max(med, 0.05))))
            rate, ok = (float("nan"), budget_calls) if args.no_rate else h2load(
                port, method, req.SerializeToString(), budget_calls, 4, 16, scratch)
            print(f"{label[:58]:58} {results:8d} {med:10.3f} {p99:9.3f} {n:6d} {rate:9.0f}"
                  + ("" if ok == budget_calls else f"  ({ok}/{budget_calls} ok)"), flush=True)
        channel.close()
    finally:
        server.kill()
        server.wait()

    round_trip = peer_round_trip(build, overlay, m, args.calls, args.budget)

    floors = {}
    floor = build / "bench" / "search_floor_bench"
    if floor.exists():
        print("\nin-process time per query (search/) next to its I/O floors (resident/, pagecache/):", flush=True)
        out = scratch / "search_floor_bench.json"
        subprocess.run([floor, "--benchmark_min_time=0.2", f"--benchmark_out={out}", "--benchmark_out_format=json"],
                       env=dict(os.environ, MIRTA_BENCH_MANIFEST=str(manifest),
                                MIRTA_BENCH_QUERIES=str(queries_tsv)))
        for b in json.loads(out.read_text())["benchmarks"]:
            kind, cls, text = b["name"].split("/", 2)
            floors[(kind, cls, text)] = b["real_time"]  # microseconds
            if kind == "resident":  # the same candidates without the dictionary
                floors[(kind, "built-" + cls, text)] = b["real_time"]
                if cls == "tail":
                    floors[(kind, "tail-nodict", text)] = b["real_time"]

    fts5 = {}
    if args.fts5:
        sys.path.insert(0, str(ROOT / "bench"))
        import fts5_peer
        corpus = args.work / f"docs-{args.docs}.jsonl"
        fts5 = fts5_peer.run(corpus, fts5_peer.default_db(corpus), 2000, 3.0)

    queries = load_queries(tail) + ([] if args.no_nodict or args.nodict_built else
                                    [("tail-nodict", q, {}) for _, q in tail])
    queries += [("built-" + cls, text, fields) for cls, text, fields in built_classes]
    summary(queries, end_to_end, floors, fts5, round_trip, own_round_trip)
    class_summary(queries, end_to_end, floors, round_trip, own_round_trip)


def peer_round_trip(build, overlay, m, calls, budget):
    """Median and p99 (ms) of a call the official gRPC C++ server answers without work, or None."""
    peer = build / "bench" / "grpc_peer" / "grpc_peer_server"
    if not peer.exists():
        print("\n(no bench/grpc_peer/grpc_peer_server: configure with -DMIRTA_BENCH_PEERS=ON for the round trip)")
        return None
    import grpc
    port = free_port()
    proc = subprocess.Popen([peer, "--listen", f"127.0.0.1:{port}", "--charger-overlay", overlay, "--mode", "sync"],
                            stdout=subprocess.DEVNULL)
    try:
        wait_for_port(port)
        channel = grpc.insecure_channel(f"127.0.0.1:{port}")
        search = channel.unary_unary("/mirta_search.MirtaSearchService/SearchLocations",
                                     request_serializer=lambda x: x.SerializeToString(),
                                     response_deserializer=m.SearchLocationsResponse.FromString)
        req = m.SearchLocationsRequest(query="")
        for _ in range(50):
            search(req, timeout=10)
        med, p99, n = latencies(lambda: search(req, timeout=10), calls, budget)
        print(f"\ngrpc++ peer (sync), no-work SearchLocations: median {med * 1e3:.0f} us, p99 {p99 * 1e3:.0f} us, "
              f"{n} calls, load average {os.getloadavg()[0]:.1f}", flush=True)
        channel.close()
        return med, p99
    finally:
        proc.kill()
        proc.wait()


def summary(queries, end_to_end, floors, fts5, round_trip, own_round_trip):
    # Without the peer server, the service's own no-work call stands for the round trip.
    rtt_us = round_trip[0] * 1e3 if round_trip else own_round_trip * 1e3
    print(f"\nper query, microseconds (no-work round trip: grpc++ peer {rtt_us:.0f} us, mirta-search "
          f"{own_round_trip * 1e3:.0f} us; load average {os.getloadavg()[0]:.1f}):")
    print(f"{'query':44} {'floor':>8} {'search':>8} {'FTS5':>8} {'p50':>8} {'p99':>8} {'p99/p50':>8} "
          f"{'p50/(floor+rtt)':>16}")
    for cls, text, _ in queries:
        floor = floors.get(("resident", cls, text), float("nan"))
        inproc = floors.get(("search", cls, text), float("nan"))
        med, p99 = (x * 1e3 for x in end_to_end.get((cls, text), (float("nan"), float("nan"))))
        print(f"{(cls + ': ' + text)[:44]:44} {floor:8.1f} {inproc:8.1f} {fts5.get((cls, text), float('nan')):8.1f} "
              f"{med:8.0f} {p99:8.0f} {p99 / med:8.2f} {med / (floor + rtt_us):16.2f}")



def class_summary(queries, end_to_end, floors, round_trip, own_round_trip):
    """Per class: the worst p50 and p99 of its queries, and the largest p50 / (floor + rtt)."""
    rtt_us = round_trip[0] * 1e3 if round_trip else own_round_trip * 1e3
    rows = {}
    for cls, text, _ in queries:
        if (cls, text) not in end_to_end:
            continue
        med, p99 = (x * 1e3 for x in end_to_end[(cls, text)])
        floor = floors.get(("resident", cls, text), float("nan"))
        rows.setdefault(cls, []).append((med, p99, med / (floor + rtt_us)))
    print(f"\nper class, microseconds, worst query of each (load average {os.getloadavg()[0]:.1f}):")
    print(f"{'class':14} {'queries':>8} {'max p50':>9} {'max p99':>9} {'max p50/(floor+rtt)':>20}")
    for cls, r in rows.items():
        print(f"{cls:14} {len(r):8d} {max(x[0] for x in r):9.0f} {max(x[1] for x in r):9.0f} "
              f"{max(x[2] for x in r):20.2f}")


if __name__ == "__main__":
    main()
