"""The transport's test-only server (trivial methods under /mirta.test.Echo/) on a free
loopback port, for the tests that drive the HTTP/2 + gRPC transport directly."""
import os
import socket
import subprocess
import threading
import time

import grpc
import pytest

from conftest import BUILD_DIR, free_port

TEST_SERVER = os.environ.get("MIRTA_GRPC_TEST_SERVER", str(BUILD_DIR / "tests" / "grpc_test_server"))


class EchoServer:
    """The test server on a free loopback port; its output lines are collected."""

    def __init__(self, host="127.0.0.1"):
        self.port = free_port()
        self.host = host
        addr = f"[{host}]:{self.port}" if ":" in host else f"{host}:{self.port}"

        self.lines = []
        self.proc = subprocess.Popen([TEST_SERVER, addr], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE,
                                     env={"NO_COLOR": "1", **{k: v for k, v in os.environ.items()
                                                              if k in ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")}})
        threading.Thread(target=self._pump, daemon=True).start()
        deadline = time.time() + 10
        while time.time() < deadline:
            assert self.proc.poll() is None, self.proc.stderr.read()
            try:
                socket.create_connection((host, self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("test server did not start")

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.append(line.decode("utf-8", "replace"))

    def alive(self):
        return self.proc.poll() is None

    def channel(self):
        return grpc.insecure_channel(f"{self.host}:{self.port}" if ":" not in self.host
                                     else f"[{self.host}]:{self.port}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)


@pytest.fixture(scope="module")
def server():
    """One test server for a module's tests; it must survive them all."""
    s = EchoServer()
    yield s
    assert s.alive(), f"the server died during the tests: {s.proc.stderr.read()[-4000:]!r}"
    s.stop()
