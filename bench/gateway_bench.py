#!/usr/bin/python3
"""Calls per second through mirta-gateway (HTTP/1.1, JSON) next to direct gRPC, same queries.

    bench/gateway_bench.py [--build-dir DIR] [--work DIR] [--calls N] [--inflight N]

Builds the sample data (scripts/make-sample-data.sh, cached in --work), starts mirta-search
and mirta-gateway on 127.0.0.1 and runs h2load for each case twice with the same number
of requests in flight: once as gRPC straight to the service (one connection, --inflight
concurrent streams), once as HTTP/1.1 GETs to the gateway (--inflight keep-alive
connections), which makes one gRPC call per request over its single connection. Reports
calls per second and the mean time per call. Every run is bounded in count and time and
talks to 127.0.0.1 only.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import urllib.parse
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "blackbox"))

SEARCHES = ["berlin", "munich", "new york", "paris", "san", "rio de janeiro"]
COMPLETIONS = ["berl", "new yo", "mu", "rio de jan"]
BOXES = [("box: Berlin centre", (13.30, 52.45, 13.50, 52.55)),
         ("box: Europe, limit 800", (-10.0, 35.0, 30.0, 60.0))]
SEARCH_LIMIT = 10


def h2load(args, calls):
    """(calls/s, mean ms per call, succeeded) of one bounded h2load run."""
    out = subprocess.run(["timeout", "120", "h2load", "-n", str(calls), "-t", "1", *args],
                         capture_output=True, text=True).stdout
    rate = re.search(r"finished in [^,]*, ([0-9.]+) req/s", out)
    mean = re.search(r"time for request:\s+\S+\s+\S+\s+(\S+)", out)
    ok = re.search(r"(\d+) succeeded", out)
    return (float(rate[1]) if rate else float("nan"), to_ms(mean[1]) if mean else float("nan"),
            int(ok[1]) if ok else 0)


def to_ms(text):
    for unit, factor in (("ms", 1.0), ("us", 1e-3), ("s", 1e3)):
        if text.endswith(unit):
            return float(text[: -len(unit)]) * factor
    return float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", type=Path, default=ROOT / "build")
    ap.add_argument("--work", type=Path, default=Path(tempfile.gettempdir()) / "mirta-gateway-bench")
    ap.add_argument("--calls", type=int, default=3000, help="calls per case and path (default 3000)")
    ap.add_argument("--inflight", type=int, default=8, help="requests in flight (default 8)")
    args = ap.parse_args()
    build = args.build_dir.resolve()
    sample = args.work / "sample"
    args.work.mkdir(parents=True, exist_ok=True)
    subprocess.run(["bash", ROOT / "scripts" / "make-sample-data.sh", build / "tools" / "mirta-index" / "mirta-index",
                    sample], check=True, stdout=subprocess.DEVNULL)

    os.environ.setdefault("MIRTA_BUILD_DIR", str(build))
    # The black-box tests' helpers; pb2 compiles the service's own protocol definition.
    from conftest import free_port, pb2, wait_listening
    m = pb2()

    env = {k: v for k, v in os.environ.items() if not k.startswith(("MIRTA_SEARCH_", "MIRTA_GATEWAY_"))}
    service_port, gateway_port = free_port(), free_port()
    manifest = sample / "index" / "core-search-manifest.json"
    service = subprocess.Popen([build / "mirta-search", "--search-manifest", manifest,
                                "--charger-overlay", sample / "chargers.json", "--listen", f"127.0.0.1:{service_port}"],
                               env=env, stdout=subprocess.DEVNULL)
    gateway = subprocess.Popen(["/usr/bin/python3", ROOT / "tools" / "mirta-gateway" / "mirta-gateway",
                                "--listen", f"127.0.0.1:{gateway_port}", "--service", f"127.0.0.1:{service_port}",
                                "--stubs", build / "generated" / "python"], env=env, stdout=subprocess.DEVNULL)
    try:
        wait_listening(service, service_port, "mirta-search", timeout=60, output=lambda: "")
        wait_listening(gateway, gateway_port, "mirta-gateway", timeout=60, output=lambda: "")
        cases = []
        for text in SEARCHES:
            cases.append((f"search: {text}", "SearchLocations",
                          m.SearchLocationsRequest(query=text, limit=SEARCH_LIMIT).SerializeToString(),
                          "/v1/search?" + urllib.parse.urlencode({"q": text, "limit": SEARCH_LIMIT})))
        for text in COMPLETIONS:
            cases.append((f"complete: {text}", "AutocompleteLocations",
                          m.SearchLocationsRequest(query=text, limit=SEARCH_LIMIT).SerializeToString(),
                          "/v1/autocomplete?" + urllib.parse.urlencode({"q": text, "limit": SEARCH_LIMIT})))
        for label, (w, s, e, n) in BOXES:
            cases.append((label, "GetChargingStationsInBox",
                          m.ChargingStationBoxRequest(min_longitude=w, min_latitude=s, max_longitude=e,
                                                      max_latitude=n).SerializeToString(),
                          f"/v1/chargers?bbox={w},{s},{e},{n}"))

        print(f"\nmirta-gateway next to direct gRPC: sample data, {args.inflight} requests in flight, "
              f"{args.calls} calls per run, {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
        print(f"{'case':28} {'gRPC calls/s':>13} {'mean ms':>8} {'HTTP calls/s':>13} {'mean ms':>8} {'ratio':>6}")
        for label, method, payload, path in cases:
            body = args.work / "request.bin"
            body.write_bytes(struct.pack(">BI", 0, len(payload)) + payload)
            grpc_args = ["-c", "1", "-m", str(args.inflight), "-d", str(body),
                         "-H", "content-type: application/grpc", "-H", "te: trailers",
                         f"http://127.0.0.1:{service_port}/mirta_search.MirtaSearchService/{method}"]
            http_args = ["--h1", "-c", str(args.inflight), f"http://127.0.0.1:{gateway_port}{path}"]
            h2load(grpc_args, 100)  # warm up: index files read into the page cache
            h2load(http_args, 100)
            g_rate, g_mean, g_ok = h2load(grpc_args, args.calls)
            h_rate, h_mean, h_ok = h2load(http_args, args.calls)
            note = "" if g_ok == h_ok == args.calls else f"  (ok: gRPC {g_ok}, HTTP {h_ok} of {args.calls})"
            print(f"{label[:28]:28} {g_rate:13.0f} {g_mean:8.2f} {h_rate:13.0f} {h_mean:8.2f} "
                  f"{h_rate / g_rate:6.2f}{note}", flush=True)
    finally:
        for proc in (gateway, service):
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    main()
