#!/usr/bin/env python3
"""Resident memory of the service under each kind of abusive client, on loopback:
RSS before, at the end of the abuse, and after the abusive connections are gone.
Each row starts a fresh service (empty index, 2,000 stations in one box) and is
bounded in count and time.

    bench/abuse_memory.py [--bin build/mirta-search] [--rows partial,unread,...]
"""
import argparse
import os
import resource
import socket
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(ROOT / "build" / "mirta-search"))
    parser.add_argument("--rows", default="partial,unread,reset,answered,continuation,ping,idle")
    args = parser.parse_args()
    os.environ["MIRTA_SEARCH_BIN"] = str(Path(args.bin).resolve())
    sys.path.insert(0, str(ROOT / "tests" / "abuse"))
    import harness as h

    def mib(n):
        return f"{n / h.MiB:7.1f} MiB"

    def row(name, abuse):
        with tempfile.TemporaryDirectory() as tmp:
            service = h.Service(tmp)
            try:
                before = service.rss()
                started = time.time()
                note, cleanup = abuse(service)
                during = service.rss()
                ok = "answers" if _fresh_call_ok(service) else "NO ANSWER"
                cleanup()
                time.sleep(3)
                after = service.rss()
                print(f"{name:44s} before {mib(before)}  end {mib(during)}  after close {mib(after)}"
                      f"  ({time.time() - started:4.1f} s; fresh client {ok}; {note})", flush=True)
            finally:
                service.stop()

    def _fresh_call_ok(service):
        try:
            service.check()
            return True
        except Exception:
            return False

    def partial(service):
        client = h.RawClient(service.port)
        peak = h.upload_partials([client], 300, service, seconds=16)
        dropped = sum(1 for a in client.answers.values() if a["headers"].get("grpc-status") == "8")
        return f"peak {mib(peak)}, {dropped} streams answered 8", client.close

    def unread(service):
        client, sent = h.unread_box_calls(service.port, 4000, seconds=16)
        time.sleep(1)
        return f"service took {sent / h.MiB:.1f} MiB of 4000 calls", client.close

    def flood(make):
        def run(service):
            sock = h.raw_socket(service.port)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            data = make()
            sent = h.send_bounded(sock, data, seconds=16)
            return f"service took {sent / h.MiB:.1f} of {len(data) / h.MiB:.1f} MiB", sock.close
        return run

    def idle(service):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
        fds = service.descriptors()
        socks = [h.raw_socket(service.port) for _ in range(3000)]
        time.sleep(2)
        opened = service.descriptors() - fds
        time.sleep(13)
        still = service.descriptors() - fds
        return f"{opened} descriptors after 2 s, {still} after 15 s", lambda: [s.close() for s in socks]

    rows = {
        "partial": ("1 conn, 300 partial 4,000,000-byte uploads", partial),
        "unread": ("1 conn, 4,000 box calls never read", unread),
        "reset": ("100,000 HEADERS+RST_STREAM pairs", flood(h.rapid_reset)),
        "answered": ("300,000 unknown-path calls, never reading", flood(h.unanswerable_calls)),
        "continuation": ("CONTINUATION flood", flood(h.continuation_flood)),
        "ping": ("PING flood, never reading", flood(h.ping_flood)),
        "idle": ("3,000 connections without preface", idle),
    }
    print(f"{os.cpu_count()} processors, load {os.getloadavg()[0]:.1f}, binary {args.bin}")
    for key in args.rows.split(","):
        row(*rows[key])


if __name__ == "__main__":
    main()
