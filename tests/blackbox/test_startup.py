"""Start-up after the data has loaded: listen address, binding, serving, and ending by signal."""
import os
import re
import signal
import socket
import subprocess
import time

import pytest

from conftest import BIN, clean_env, run_bin, write_minimal_data

LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO mirta_search: (.*)$")


@pytest.fixture
def data(tmp_path):
    return write_minimal_data(tmp_path)


def args_for(data, listen):
    manifest, overlay = data
    return ["--search-manifest", str(manifest), "--charger-overlay", str(overlay), "--listen", listen]


def messages(stdout):
    lines = stdout.decode().splitlines()
    found = [LINE.match(line) for line in lines]
    assert all(found), lines
    return [m.group(1) for m in found]


def loaded(data):
    return [f"Core search loaded from {data[0]}", "Loaded 0 charger records"]


@pytest.mark.parametrize("listen", ["localhost:50053", " 0.0.0.0:50053", "0.0.0.0:50053 ", "0.0.0.0:65536",
                                    "", "0.0.0.0", "127.0.0.1:-1", "010.0.0.1:5", "::1:50053", "[::1]",
                                    "[localhost]:1", "[fe80::1%lo]:1", "1.2.3.4:5:6"])
def test_bad_listen_address_fails_after_loading(data, listen):
    proc = run_bin(args_for(data, listen), env=clean_env(NO_COLOR="1"))
    assert proc.returncode == 1
    assert proc.stderr.decode() == "Error: invalid socket address syntax\n"
    assert messages(proc.stdout) == loaded(data)


def bind_failure_report(os_error):
    return ("Error: transport error\n\nCaused by:\n"
            f"    0: error creating server listener: {os_error}\n"
            f"    1: {os_error}\n")


def test_port_in_use_reports_the_transport_error_with_two_causes(data):
    with socket.create_server(("127.0.0.1", 0)) as taken:
        port = taken.getsockname()[1]
        proc = run_bin(args_for(data, f"127.0.0.1:{port}"), env=clean_env(NO_COLOR="1"))
    assert proc.returncode == 1
    assert messages(proc.stdout) == loaded(data) + [f"mirta-search listening addr=127.0.0.1:{port}"]
    assert proc.stderr.decode() == bind_failure_report("Address already in use (os error 98)")


def test_address_not_on_this_host(data):
    # 192.0.2.0/24 is reserved for documentation and never assigned to a local interface.
    proc = run_bin(args_for(data, "192.0.2.1:50053"), env=clean_env(NO_COLOR="1"))
    assert proc.returncode == 1
    assert messages(proc.stdout)[-1] == "mirta-search listening addr=192.0.2.1:50053"
    assert proc.stderr.decode() == bind_failure_report("Cannot assign requested address (os error 99)")


def listening_ports(pid):
    """The TCP ports the process listens on, from its socket descriptors and /proc/net."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    ports = []
    for table in ("tcp", "tcp6"):
        with open(f"/proc/{pid}/net/{table}") as f:
            next(f)
            for row in f:
                fields = row.split()
                if fields[3] == "0A" and fields[9] in inodes:
                    ports.append(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


class Running:
    """The binary started with a listen text, serving until stopped."""

    def __init__(self, data, listen, stdout=subprocess.PIPE, **popen_args):
        self.proc = subprocess.Popen([BIN, *args_for(data, listen)], env=clean_env(NO_COLOR="1"),
                                     stdout=stdout, stderr=subprocess.PIPE, **popen_args)
        self.lines = [self.proc.stdout.readline() for _ in range(3)] if stdout == subprocess.PIPE else []
        deadline = time.time() + 20
        while not (ports := listening_ports(self.proc.pid)):
            assert self.proc.poll() is None, self.proc.stderr.read()
            assert time.time() < deadline
            time.sleep(0.05)
        self.port = ports[0]

    def call_unknown_method(self, host):
        import grpc
        with grpc.insecure_channel(f"{host}:{self.port}") as channel:
            call = channel.unary_unary("/mirta_search.MirtaSearchService/Nothing")
            with pytest.raises(grpc.RpcError) as info:
                call(b"", timeout=10)
            return info.value.code()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)


def test_port_0_binds_a_chosen_port_but_logs_0(data):
    import grpc
    server = Running(data, "127.0.0.1:0")
    try:
        assert messages(b"".join(server.lines))[-1] == "mirta-search listening addr=127.0.0.1:0"
        assert server.port != 0
        assert server.call_unknown_method("127.0.0.1") == grpc.StatusCode.UNIMPLEMENTED
    finally:
        server.stop()


def test_ipv6_loopback_is_served_and_logged_in_standard_form(data):
    import grpc
    try:
        socket.create_server(("::1", 0), family=socket.AF_INET6).close()
    except OSError:
        pytest.skip("no IPv6 loopback here")
    server = Running(data, "[0:0:0:0:0:0:0:1]:0")
    try:
        assert messages(b"".join(server.lines))[-1] == "mirta-search listening addr=[::1]:0"
        assert server.call_unknown_method("[::1]") == grpc.StatusCode.UNIMPLEMENTED
    finally:
        server.stop()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_termination_signal_ends_at_once_without_a_word(data, sig):
    server = Running(data, "127.0.0.1:0")
    try:
        server.proc.send_signal(sig)
        assert server.proc.wait(timeout=10) == -sig
        assert server.proc.stdout.read() == b""
        assert server.proc.stderr.read() == b""
    finally:
        server.stop()


def test_started_without_stdout_keeps_descriptor_1_off_sockets(data):
    """A closed descriptor 1 must not be reused for a socket that log lines would then be written to."""
    import grpc
    server = Running(data, "127.0.0.1:0", stdout=None, preexec_fn=lambda: os.close(1))
    try:
        assert os.readlink(f"/proc/{server.proc.pid}/fd/1") == "/dev/null"
        assert server.call_unknown_method("127.0.0.1") == grpc.StatusCode.UNIMPLEMENTED
        assert server.proc.poll() is None
    finally:
        server.stop()
