#!/usr/bin/python3
"""mirta-search next to the official gRPC C++ server, from one run, on 127.0.0.1.

    bench/peers_bench.py [--build-dir DIR] [--work DIR] [--overlay PATH] [--scale X]

Builds grpc_peer_server (CMake option MIRTA_BENCH_PEERS) and mirta-search, then drives
each server with h2load, same request bodies, and prints calls per second and the
ratios mirta-search / peer:
  - trivial call: SearchLocations with an empty query (mirta-search rejects it with
    INVALID_ARGUMENT at once; the peer's method does no work), at 1 connection x 1
    stream and 4 connections x 100 streams;
  - small box (Berlin centre) and large box (Europe, stops at the default 800): the
    peer scans the same overlay linearly, mirta-search answers with its grid.
Before measuring it checks that all servers give the same stations for each box.
Each case runs --repeat times per server, in turns, and the best run counts; next to
calls/s it prints each server's CPU time per call, steadier on a shared machine.
The peer runs in its synchronous and its callback mode. The overlay is --overlay, else
200,000 generated stations (the same seed as bench/search_bench.py, cached in --work). Every
h2load run is bounded in calls and time; the servers are killed at the end.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "blackbox"))
from search_bench import free_port, h2load, sh  # noqa: E402

SMALL_BOX = dict(min_longitude=13.35, min_latitude=52.49, max_longitude=13.45, max_latitude=52.55)
LARGE_BOX = dict(min_longitude=-10, min_latitude=35, max_longitude=30, max_latitude=60)


def find_overlay(work, given):
    if given:
        return given
    overlay = work / "chargers-200000.json"
    if not overlay.exists():
        sh(sys.executable, ROOT / "bench" / "gen_corpus.py", "chargers", "--count", 200000, "--seed", 1,
           "--output", overlay)
    return overlay


def tiny_index(build, work):
    """mirta-search needs a core search index to start; these calls never read it."""
    index = work / "index-200"
    if not (index / "core-search-manifest.json").exists():
        corpus = work / "docs-200.jsonl"
        sh(sys.executable, ROOT / "bench" / "gen_corpus.py", "docs", "--count", 200, "--seed", 1,
           "--output", corpus)
        sh(build / "tools" / "mirta-index" / "mirta-index", "--input", corpus, "--output", index)
    return index / "core-search-manifest.json"


def wait_for(port, proc):
    import socket
    for _ in range(600):
        if proc.poll() is not None:
            raise SystemExit(f"server exited with status {proc.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.1)
    raise SystemExit("server did not start listening")


def cpu_seconds(pid):
    """User plus system CPU time of a process so far (clock-tick resolution)."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ratio(a, b):
    return a / b if b > 0 else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", type=Path, default=ROOT / "build")
    ap.add_argument("--work", type=Path, default=Path(tempfile.gettempdir()) / "mirta-search-peers")
    ap.add_argument("--overlay", type=Path)
    ap.add_argument("--scale", type=float, default=1.0, help="multiplies every h2load call count")
    ap.add_argument("--repeat", type=int, default=3, help="runs per case and server; the best is shown")
    args = ap.parse_args()
    build = args.build_dir.resolve()
    args.work.mkdir(parents=True, exist_ok=True)

    sh("cmake", "-S", ROOT, "-B", build, "-DMIRTA_BENCH_PEERS=ON", stdout=subprocess.DEVNULL)
    sh("cmake", "--build", build, "--target", "mirta-search", "mirta-index", "grpc_peer_server", "-j2",
       stdout=subprocess.DEVNULL)
    peer_bin = build / "bench" / "grpc_peer" / "grpc_peer_server"
    if not peer_bin.exists():
        raise SystemExit("grpc_peer_server was not built: install libgrpc++-dev and protobuf-compiler-grpc")
    overlay = find_overlay(args.work, args.overlay)
    manifest = tiny_index(build, args.work)

    os.environ.setdefault("MIRTA_BUILD_DIR", str(build))
    import grpc
    from conftest import pb2
    m = pb2()
    env = {k: v for k, v in os.environ.items() if not k.startswith("MIRTA_SEARCH_")}

    servers = {}
    procs = []
    try:
        port = free_port()
        procs.append(subprocess.Popen([build / "mirta-search", "--search-manifest", manifest, "--charger-overlay",
                                       overlay, "--listen", f"127.0.0.1:{port}"], env=env, stdout=subprocess.DEVNULL))
        servers["mirta-search"] = port
        for mode in ("sync", "callback"):
            port = free_port()
            procs.append(subprocess.Popen([peer_bin, "--listen", f"127.0.0.1:{port}", "--charger-overlay", overlay,
                                           "--mode", mode], stdout=subprocess.DEVNULL))
            servers[f"grpc++ {mode}"] = port
        for proc, port in zip(procs, servers.values()):
            wait_for(port, proc)

        boxes = [("small box", m.ChargingStationBoxRequest(**SMALL_BOX)),
                 ("large box", m.ChargingStationBoxRequest(**LARGE_BOX))]
        counts = {}
        for label, req in boxes:
            answers = {}
            for name, port in servers.items():
                with grpc.insecure_channel(f"127.0.0.1:{port}") as ch:
                    call = ch.unary_unary("/mirta_search.MirtaSearchService/GetChargingStationsInBox",
                                          request_serializer=lambda x: x.SerializeToString(),
                                          response_deserializer=m.ChargingStationBoxResponse.FromString)
                    answers[name] = call(req, timeout=30)
            first = answers["mirta-search"]
            if any(a != first for a in answers.values()):
                raise SystemExit(f"{label}: the servers disagree")
            counts[label] = len(first.stations)

        trivial = m.SearchLocationsRequest(query="").SerializeToString()
        runs = [("trivial call, 1 conn x 1 stream", "SearchLocations", trivial, 20000, 1, 1),
                ("trivial call, 4 conn x 100 streams", "SearchLocations", trivial, 100000, 4, 100)]
        for label, req in boxes:
            calls = 8000 if label == "small box" else 4000
            runs.append((f"{label}, {counts[label]} stations, 4 x 100", "GetChargingStationsInBox",
                         req.SerializeToString(), calls, 4, 100))

        print(f"\n{os.cpu_count()} cores shared with h2load (one thread), overlay {overlay}, "
              f"load average {os.getloadavg()[0]:.1f} at start")
        names = list(servers)
        head = f"{'case':40}" + "".join(f"{n:>16}" for n in names) + "".join(f"{'x ' + n.split()[-1]:>12}" for n in names[1:])
        print(head + "   calls/s; ratio mirta-search / peer")
        costs = []
        for label, method, body, calls, clients, streams in runs:
            calls = max(100, int(calls * args.scale))
            rates = {n: 0.0 for n in names}
            cpu = {n: float("inf") for n in names}
            # Best of --repeat runs, taken in turns, so a burst of load elsewhere on the
            # machine hits one run and not one server.
            for _ in range(args.repeat):
                for name, port in servers.items():
                    before = cpu_seconds(procs[names.index(name)].pid)
                    rate, ok = h2load(port, method, body, calls, clients, streams, args.work)
                    cpu[name] = min(cpu[name], (cpu_seconds(procs[names.index(name)].pid) - before) / calls * 1e6)
                    if ok == calls:  # a run with failed calls does not count
                        rates[name] = max(rates[name], rate)
            print(f"{label:40}" + "".join(f"{rates[n]:16.0f}" for n in names)
                  + "".join(f"{ratio(rates['mirta-search'], rates[n]):12.2f}" for n in names[1:]), flush=True)
            costs.append((label, cpu))
        # The client shares the cores: server CPU time per call is the steadier comparison.
        print(head + "   server CPU us/call; ratio peer / mirta-search")
        for label, cpu in costs:
            print(f"{label:40}" + "".join(f"{cpu[n]:16.1f}" for n in names)
                  + "".join(f"{ratio(cpu[n], cpu['mirta-search']):12.2f}" for n in names[1:]))
        print(f"load average {os.getloadavg()[0]:.1f} at end")
    finally:
        for proc in procs:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    main()
