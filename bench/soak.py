#!/usr/bin/python3
"""Soak of mirta-search with faults: mixed load while the index is replaced, bucket
index files vanish and the service is killed.

    bench/soak.py [--build-dir DIR] [--duration SECONDS] [--docs N] [--chargers N]
                  [--clients N] [--swap-every S] [--idx-delete-every S] [--kill-every S]

Builds two corpora with bench/gen_corpus.py (other seeds, other ids) and indexes each
once with mirta-index into a reference directory; a quiet reference service answers
every query of the mix there, which gives the right answer for each corpus. Then the
live service starts on its own index directory and --clients threads call it in a loop
(search classes of bench/search_queries.tsv plus addresses drawn from both corpora,
and charging-station boxes), while the main thread:
  1. every --swap-every seconds builds the other corpus with `mirta-index --output`
     into the live directory, which swaps the whole directory by rename,
  2. every --idx-delete-every seconds deletes a bucket index file (.idx) that the
     mix uses, so concurrent queries rebuild it,
  3. every --kill-every seconds kills the service with SIGKILL and restarts it.
At the end it reports calls made, answered correctly (equal to the reference answer
of a corpus in place at some moment of the call), answered wrongly, answered with a
status, lost (no answer and no status: deadline passed or connection dropped), each
split into inside and outside the kill windows, and the peak resident memory of the
service. Loopback only; every phase is bounded in time and stops by itself.
"""
import argparse
import os
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter
from pathlib import Path

import grpc

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "blackbox"))
from conftest import pb2  # noqa: E402
from search_index import bucket_of  # noqa: E402

SERVICE = "/mirta_search.MirtaSearchService/"
BUCKETS = "core-search-lexical-buckets"
CALL_TIMEOUT = 10.0
# Calls wait for the connection (instead of failing at once while it is down), and the
# channel retries connecting quickly, as a client that rides out a restart would.
CHANNEL_OPTIONS = [("grpc.initial_reconnect_backoff_ms", 50), ("grpc.min_reconnect_backoff_ms", 50),
                   ("grpc.max_reconnect_backoff_ms", 250)]
# Calls failing this long after the service listens again still count as in the kill
# window (the channels notice the new listener after their reconnect backoff).
KILL_GRACE = 1.0
BOXES = [
    dict(min_longitude=13.35, min_latitude=52.49, max_longitude=13.45, max_latitude=52.55),
    dict(min_longitude=2.2, min_latitude=48.8, max_longitude=2.5, max_latitude=48.9, max_results=50),
    dict(min_longitude=-10, min_latitude=35, max_longitude=30, max_latitude=60),
]


def sh(*args, **kw):
    return subprocess.run([str(a) for a in args], check=True, **kw)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    """mirta-search on a free loopback port; restartable after a kill."""

    def __init__(self, binary, manifest, overlay):
        self.binary, self.manifest, self.overlay = binary, manifest, overlay
        self.port = free_port()
        self.addr = f"127.0.0.1:{self.port}"
        self.proc = None
        self.peak_rss_kb = 0

    def start(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("MIRTA_SEARCH_")}
        self.proc = subprocess.Popen([self.binary, "--search-manifest", self.manifest, "--charger-overlay",
                                      self.overlay, "--listen", self.addr], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"service exited with {self.proc.returncode}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("service did not listen within 30 s")

    def sample_rss(self):
        try:
            for line in Path(f"/proc/{self.proc.pid}/status").read_text().splitlines():
                if line.startswith(("VmHWM:", "VmRSS:")):
                    self.peak_rss_kb = max(self.peak_rss_kb, int(line.split()[1]))
        except (OSError, ValueError):
            pass

    def kill(self):
        self.sample_rss()
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(timeout=10)


def make_calls(channel, m):
    search = channel.unary_unary(SERVICE + "SearchLocations", request_serializer=lambda r: r.SerializeToString(),
                                 response_deserializer=m.SearchLocationsResponse.FromString)
    box = channel.unary_unary(SERVICE + "GetChargingStationsInBox",
                              request_serializer=lambda r: r.SerializeToString(),
                              response_deserializer=m.ChargingStationBoxResponse.FromString)
    return {"SearchLocations": search, "GetChargingStationsInBox": box}


def answer_key(method, response):
    if method == "SearchLocations":
        return tuple((h.id, h.text, h.score, h.latitude, h.longitude, h.attr1, h.attr2, h.attr3)
                     for h in response.hits)
    return response.SerializeToString(deterministic=True)


def request_mix(corpora, m):
    """(label, method, request) for the search classes, addresses of both corpora and boxes."""
    mix = []
    for line in (ROOT / "bench" / "search_queries.tsv").read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        cols = line.split("\t")
        req = m.SearchLocationsRequest(query=cols[1], limit=10)
        if len(cols) >= 5:
            req.near_latitude, req.near_longitude, req.near_radius_m = map(float, cols[2:5])
        mix.append((cols[0], "SearchLocations", req))
    rng = random.Random(7)
    import json
    for corpus in corpora:
        lines = corpus.read_text(encoding="utf-8").splitlines()
        for line in rng.sample(lines, 6):
            text = json.loads(line)["text"]
            mix.append(("drawn", "SearchLocations", m.SearchLocationsRequest(query=text, limit=20)))
    for fields in BOXES:
        mix.append(("box", "GetChargingStationsInBox", m.ChargingStationBoxRequest(**fields)))
    return mix


def reference_answers(binary, mirta_index, corpus, work, overlay, mix, m):
    """The answer to every request of the mix from a quiet service on this corpus."""
    index = work / f"ref-{corpus.stem}"
    sh(mirta_index, "--input", corpus, "--output", index, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    service = Service(binary, index / "core-search-manifest.json", overlay)
    service.start()
    try:
        with grpc.insecure_channel(service.addr) as ch:
            calls = make_calls(ch, m)
            return [answer_key(method, calls[method](req, timeout=60)) for _, method, req in mix]
    finally:
        service.kill()


class Timeline:
    """Which corpus was in place when, and when the service was down."""

    def __init__(self, first):
        self.lock = threading.Lock()
        self.changes = [(0.0, {first})]   # (from time, corpora possibly in place)
        self.kill_windows = []            # (start, end)

    def set(self, t, corpora):
        with self.lock:
            self.changes.append((t, set(corpora)))

    def in_place(self, t0, t1):
        with self.lock:
            out = set()
            for i, (start, corpora) in enumerate(self.changes):
                end = self.changes[i + 1][0] if i + 1 < len(self.changes) else float("inf")
                if start <= t1 and end >= t0:
                    out |= corpora
            return out

    def begin_kill(self, t):
        with self.lock:
            self.kill_windows.append((t, float("inf")))

    def end_kill(self, t):
        with self.lock:
            self.kill_windows[-1] = (self.kill_windows[-1][0], t)

    def in_kill_window(self, t0, t1):
        with self.lock:
            return any(s <= t1 and e + KILL_GRACE >= t0 for s, e in self.kill_windows)


def client(addr, mix, expected, timeline, stop, counts, failures, details, lock, seed, m):
    rng = random.Random(seed)
    local = Counter()
    channel = grpc.insecure_channel(addr, options=CHANNEL_OPTIONS)
    calls = make_calls(channel, m)
    while not stop.is_set():
        i = rng.randrange(len(mix))
        label, method, req = mix[i]
        t0 = time.monotonic()
        try:
            response = calls[method](req, timeout=CALL_TIMEOUT, wait_for_ready=True)
            outcome, got = "ok", answer_key(method, response)
        except grpc.RpcError as e:
            code = e.code()
            lost = code in (grpc.StatusCode.DEADLINE_EXCEEDED, grpc.StatusCode.UNAVAILABLE,
                            grpc.StatusCode.CANCELLED)
            outcome, got = ("lost:" if lost else "status:") + code.name, None
            if not lost:
                with lock:
                    details.append(f"{code.name} {e.details()!r} for {req.query or label!r}")
        t1 = time.monotonic()
        window = "kill" if timeline.in_kill_window(t0, t1) else "live"
        if outcome == "ok":
            right = any(expected[c][i] == got for c in timeline.in_place(t0, t1))
            outcome = "correct" if right else "wrong"
            if not right:
                local[f"wrong/{label}"] += 1
        local["calls"] += 1
        local[f"{outcome.split(':')[0]}/{window}"] += 1
        if ":" in outcome:
            local[outcome + "/" + window] += 1
            if window == "live":
                with lock:
                    failures.append((t0, t1, outcome))
    channel.close()
    with lock:
        counts.update(local)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build-dir", type=Path, default=ROOT / "build")
    p.add_argument("--duration", type=float, default=600)
    p.add_argument("--docs", type=int, default=50000)
    p.add_argument("--chargers", type=int, default=20000)
    p.add_argument("--clients", type=int, default=6)
    p.add_argument("--swap-every", type=float, default=60)
    p.add_argument("--idx-delete-every", type=float, default=5)
    p.add_argument("--kill-every", type=float, default=180)
    args = p.parse_args()

    binary = args.build_dir / "mirta-search"
    mirta_index = args.build_dir / "tools" / "mirta-index" / "mirta-index"
    for path in (binary, mirta_index):
        if not path.exists():
            sys.exit(f"build {path.name} first: {path} is missing")
    m = pb2()
    with tempfile.TemporaryDirectory(prefix="mirta-soak-") as tmp:
        work = Path(tmp)
        corpora = []
        for seed in (1, 2):
            corpus = work / f"corpus-{seed}.jsonl"
            sh(sys.executable, ROOT / "bench" / "gen_corpus.py", "docs", "--count", args.docs, "--seed", seed,
               "--first-id", seed * 100_000_000, "--output", corpus)
            corpora.append(corpus)
        overlay = work / "chargers.json"
        sh(sys.executable, ROOT / "bench" / "gen_corpus.py", "chargers", "--count", args.chargers, "--seed", 1,
           "--output", overlay)
        mix = request_mix(corpora, m)
        print(f"{len(mix)} requests in the mix; reference answers ...", flush=True)
        expected = [reference_answers(binary, mirta_index, c, work, overlay, mix, m) for c in corpora]
        differing = sum(a != b for a, b in zip(*expected))
        print(f"{differing} of them answer differently on the two corpora", flush=True)

        live = work / "live"
        sh(mirta_index, "--input", corpora[0], "--output", live, stdout=subprocess.DEVNULL,
           stderr=subprocess.DEVNULL)
        service = Service(binary, live / "core-search-manifest.json", overlay)
        service.start()
        timeline = Timeline(0)
        stop, lock, counts, failures, details = threading.Event(), threading.Lock(), Counter(), [], []
        threads = [threading.Thread(target=client, args=(service.addr, mix, expected, timeline, stop, counts,
                                                         failures, details, lock, n, m)) for n in range(args.clients)]
        for t in threads:
            t.start()

        rng = random.Random(11)
        mix_buckets = sorted({bucket_of(tok) for _, method, req in mix if method == "SearchLocations"
                              for tok in re.findall(r"\w{2,}", req.query.lower())})
        start = time.monotonic()
        end = start + args.duration
        next_swap, next_delete, next_kill = start + args.swap_every, start + args.idx_delete_every, \
            start + args.kill_every
        current, swaps, deletes, kills, swap_seconds = 0, 0, 0, 0, []
        while (now := time.monotonic()) < end:
            if now >= next_swap:
                nxt = 1 - current
                timeline.set(time.monotonic(), {current, nxt})
                t = time.monotonic()
                sh(mirta_index, "--input", corpora[nxt], "--output", live, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
                swap_seconds.append(time.monotonic() - t)
                timeline.set(time.monotonic(), {nxt})
                current, swaps, next_swap = nxt, swaps + 1, time.monotonic() + args.swap_every
            elif now >= next_delete:
                idx = live / BUCKETS / f"core-search-lexical-b{rng.choice(mix_buckets):03d}.idx"
                try:
                    idx.unlink()
                    deletes += 1
                except FileNotFoundError:
                    pass
                next_delete = now + args.idx_delete_every
            elif now >= next_kill:
                timeline.begin_kill(time.monotonic())
                service.kill()
                service.start()
                timeline.end_kill(time.monotonic())
                kills, next_kill = kills + 1, time.monotonic() + args.kill_every
            else:
                service.sample_rss()
                time.sleep(min(0.25, max(0.0, min(next_swap, next_delete, next_kill, end) - now)))
        stop.set()
        for t in threads:
            t.join(timeout=CALL_TIMEOUT + 5)
        service.kill()

    def both(key):
        return counts[f"{key}/live"], counts[f"{key}/kill"]

    print(f"\nsoak: {args.duration:.0f} s, {args.clients} clients, {args.docs} documents per index, "
          f"{os.cpu_count()} cores, load average at end {os.getloadavg()[0]:.1f}")
    print(f"faults: {swaps} index swaps by mirta-index (build and swap {min(swap_seconds or [0]):.1f}-"
          f"{max(swap_seconds or [0]):.1f} s), {deletes} .idx files deleted, {kills} SIGKILL restarts")
    print(f"calls made:              {counts['calls']}")
    print(f"{'':25}{'outside kill windows':>22}{'inside':>10}")
    for key, name in [("correct", "answered correctly"), ("wrong", "answered wrongly"),
                      ("status", "answered with a status"), ("lost", "lost")]:
        live_n, kill_n = both(key)
        print(f"{name + ':':25}{live_n:>22}{kill_n:>10}")
    for key in sorted(k for k in counts if k.startswith(("status:", "lost:", "wrong/"))):
        print(f"  {key}: {counts[key]}")
    for t0, t1, outcome in sorted(failures)[:20]:
        near = min(timeline.kill_windows, key=lambda w: abs(w[0] - t0), default=None)
        where = f", kill window {near[0] - start:.2f}-{near[1] - start:.2f} s" if near else ""
        print(f"  outside the kill windows: {outcome} for a call {t0 - start:.2f}-{t1 - start:.2f} s{where}")
    for line in sorted(set(details))[:20]:
        print(f"  status {line}")
    print(f"peak resident memory:    {service.peak_rss_kb / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
