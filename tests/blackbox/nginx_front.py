"""nginx from the Debian package in front of mirta-search replicas, started in a private
prefix on a free loopback port with the shipped deploy/nginx/mirta-search.conf (only its
addresses substituted); plus a load driver that records every call's outcome and times."""
import os
import re
import signal
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path

import grpc

from conftest import SOURCE_DIR, free_port, wait_listening

NGINX = "/usr/sbin/nginx"
SHIPPED_CONF = SOURCE_DIR / "deploy" / "nginx" / "mirta-search.conf"
TEMP_DIRS = ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")


def site_conf(replicas, port):
    """The shipped configuration, pointed at `replicas` (HOST:PORT) and listening on loopback `port`."""
    text = SHIPPED_CONF.read_text()
    server_line = re.compile(r"^(\s*)server (\S+)( [^;\n]*)?;\n", re.M)
    found = list(server_line.finditer(text))
    assert found, "no upstream server lines in the shipped configuration"
    indent, options = found[0].group(1), found[0].group(3) or ""
    servers = "".join(f"{indent}server {r}{options};\n" for r in replicas)
    text = text[:found[0].start()] + servers + text[found[-1].end():]
    text, listens = re.subn(r"listen \d+ http2;", f"listen 127.0.0.1:{port} http2;", text)
    assert listens == 1, "the shipped configuration should listen once, with http2"
    return text


class Nginx:
    """nginx in the foreground under `prefix`; everything it writes stays there."""

    def __init__(self, prefix, replicas, workers="1"):
        self.prefix = Path(prefix)
        self.prefix.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        self.addr = f"127.0.0.1:{self.port}"
        site = site_conf(replicas, self.port)
        (self.prefix / "mirta-search.conf").write_text(site)
        # How long a replica that failed once stays out of rotation.
        self.fail_timeout = float(re.search(r"fail_timeout=(\d+)s", site).group(1))
        temp = "".join(f"    {d}_temp_path {self.prefix / d};\n" for d in TEMP_DIRS)
        # As root, workers would otherwise run as nobody and could not reach the prefix.
        user = "user root;\n" if os.geteuid() == 0 else ""
        conf = self.prefix / "nginx.conf"
        conf.write_text(f"""{user}worker_processes {workers};
pid {self.prefix / "nginx.pid"};
error_log {self.prefix / "error.log"} warn;
events {{ worker_connections 1024; }}
http {{
    access_log off;
{temp}    include {self.prefix / "mirta-search.conf"};
}}
""")
        self.proc = subprocess.Popen([NGINX, "-p", str(self.prefix), "-c", str(conf),
                                      "-e", str(self.prefix / "error.log"), "-g", "daemon off;"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_listening(self.proc, self.port, "nginx", timeout=10, output=self.error_log)

    def error_log(self):
        log = self.prefix / "error.log"
        return log.read_text(errors="replace") if log.exists() else ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)


@dataclass
class CallRecord:
    start: float
    end: float
    code: grpc.StatusCode
    correct: bool
    retried: bool


class Load:
    """`threads` clients, each on its own connection to `addr`, calling round the `calls`
    (path, request bytes, expected response bytes) until stopped or `max_seconds` pass.
    With `retry_unavailable`, a call that fails UNAVAILABLE is repeated once."""

    def __init__(self, addr, calls, threads=4, max_seconds=30, retry_unavailable=False):
        self.addr, self.calls, self.retry = addr, calls, retry_unavailable
        self.records = []
        self.first_attempt_failures = 0
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._deadline = time.monotonic() + max_seconds
        self._threads = [threading.Thread(target=self._run, args=(i,), daemon=True) for i in range(threads)]
        for t in self._threads:
            t.start()

    def _run(self, offset):
        with grpc.insecure_channel(self.addr) as channel:
            stubs = {path: channel.unary_unary(path, request_serializer=None, response_deserializer=None)
                     for path, _, _ in self.calls}
            i = offset
            while not self._stop.is_set() and time.monotonic() < self._deadline:
                path, request, expected = self.calls[i % len(self.calls)]
                i += 1
                start = time.monotonic()
                code, answer = self._call(stubs[path], request)
                retried = False
                if code == grpc.StatusCode.UNAVAILABLE and self.retry:
                    with self._lock:
                        self.first_attempt_failures += 1
                    retried = True
                    code, answer = self._call(stubs[path], request)
                record = CallRecord(start, time.monotonic(), code, answer == expected, retried)
                with self._lock:
                    self.records.append(record)

    @staticmethod
    def _call(stub, request):
        try:
            return grpc.StatusCode.OK, stub(request, timeout=10)
        except grpc.RpcError as e:
            return e.code(), None

    def count(self):
        with self._lock:
            return len(self.records)

    def wait_for_calls(self, n, timeout=20):
        """Waits until at least `n` more calls have ended."""
        target = self.count() + n
        deadline = time.monotonic() + timeout
        while self.count() < target:
            assert time.monotonic() < deadline, f"load stalled at {self.count()} calls"
            time.sleep(0.01)

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(timeout=20)
        return list(self.records)
