#!/usr/bin/python3
"""Calls per second through nginx (deploy/nginx/mirta-search.conf) to 1, 2 and 3 mirta-search
replicas on the sample data, next to a direct connection to one replica, driven by h2load on
127.0.0.1. Everything runs on this machine, so nginx, the replicas and h2load share its
processors: with few cores the figures show the cost of the extra hop, not the gain of more
replicas. Each run is bounded in count and time.

    bench/nginx_replicas.py [--calls N] [--clients C] [--streams M] [--data DIR]

DIR holds the sample data (scripts/make-sample-data.sh; default data/sample, built if missing).
BUILD_DIR picks the build directory (default: build/)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("BUILD_DIR", ROOT / "build"))
os.environ.setdefault("MIRTA_BUILD_DIR", str(BUILD))
sys.path.insert(0, str(ROOT / "tests" / "blackbox"))

from conftest import Server, pb2  # noqa: E402
from nginx_front import Nginx  # noqa: E402

SEARCH = "/mirta_search.MirtaSearchService/SearchLocations"


def grpc_frame(message):
    data = message.SerializeToString()
    return b"\x00" + len(data).to_bytes(4, "big") + data


def check_answers(addr, request):
    """h2load counts HTTP statuses only; make sure the call itself succeeds with hits."""
    import grpc
    with grpc.insecure_channel(addr) as channel:
        answer = channel.unary_unary(SEARCH)(request.SerializeToString(), timeout=10)
    if not pb2().SearchLocationsResponse.FromString(answer).hits:
        sys.exit(f"no hits from {addr}: pick another --query")


def h2load(addr, body, calls, clients, streams):
    """(calls per second, succeeded) of `calls` SearchLocations calls against addr."""
    done = subprocess.run(["timeout", "300", "h2load", "-n", str(calls), "-c", str(clients), "-m", str(streams),
                           "-t", "1", "-d", str(body), "-H", "content-type: application/grpc", "-H", "te: trailers",
                           f"http://{addr}{SEARCH}"], capture_output=True, text=True)
    rate = re.search(r"finished in [^,]*, ([0-9.]+) req/s", done.stdout)
    ok = re.search(r"requests: .* (\d+) succeeded", done.stdout)
    if not rate or not ok:
        sys.exit(f"h2load failed: {done.stdout}{done.stderr}")
    return float(rate.group(1)), int(ok.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=20000)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--streams", type=int, default=8, help="concurrent streams per client connection")
    parser.add_argument("--data", type=Path, default=ROOT / "data" / "sample")
    parser.add_argument("--query", default="berlin")
    args = parser.parse_args()
    if shutil.which("h2load") is None:
        sys.exit("h2load not found (Debian package nghttp2-client)")
    subprocess.run(["bash", str(ROOT / "scripts" / "make-sample-data.sh"), "", str(args.data)], check=True,
                   env={**os.environ, "BUILD_DIR": str(BUILD)}, stdout=subprocess.DEVNULL)
    manifest, overlay = args.data / "index" / "core-search-manifest.json", args.data / "chargers.json"

    work = Path(tempfile.mkdtemp(prefix="mirta-nginx-bench-"))
    body = work / "request"
    request = pb2().SearchLocationsRequest(query=args.query, limit=10)
    body.write_bytes(grpc_frame(request))
    replicas = []
    try:
        replicas = [Server(manifest, overlay) for _ in range(3)]
        print(f"SearchLocations {args.query!r} (limit 10) on the sample data, {os.cpu_count()} processors "
              f"shared by h2load, nginx and the replicas; {args.calls} calls, {args.clients} connections x "
              f"{args.streams} streams; load average before: {os.getloadavg()[0]:.2f}")
        check_answers(replicas[0].addr, request)
        rate, ok = h2load(replicas[0].addr, body, args.calls, args.clients, args.streams)
        print(f"{'direct to 1 replica':32} {rate:10.0f} calls/s  ({ok} of {args.calls} succeeded)")
        for n in (1, 2, 3):
            front = Nginx(work / f"nginx-{n}", [r.addr for r in replicas[:n]], workers="auto")
            try:
                check_answers(front.addr, request)
                rate, ok = h2load(front.addr, body, args.calls, args.clients, args.streams)
            finally:
                front.stop()
            print(f"{f'nginx to {n} replica(s)':32} {rate:10.0f} calls/s  ({ok} of {args.calls} succeeded)")
    finally:
        for r in replicas:
            r.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
