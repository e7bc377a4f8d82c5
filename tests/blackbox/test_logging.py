"""Log output of a real start: line format, the MIRTA_SEARCH_LOG filter, colour, a closed stdout."""
import datetime
import os
import re
import socket
import subprocess
import time

import pytest

from conftest import BIN, clean_env, run_bin, write_minimal_data

PLAIN = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})Z  INFO mirta_search: (.*)$")
TRANSPORT_REPORT_START = "Error: transport error\n\nCaused by:\n"


@pytest.fixture
def data(tmp_path):
    return write_minimal_data(tmp_path)


@pytest.fixture
def busy_port():
    """A loopback port already taken, so a start writes all three lines and then ends."""
    with socket.create_server(("127.0.0.1", 0)) as s:
        yield s.getsockname()[1]


def start_on_busy_port(data, port, env_bytes=None, **env):
    manifest, overlay = data
    args = ["--search-manifest", str(manifest), "--charger-overlay", str(overlay), "--listen", f"127.0.0.1:{port}"]
    if env_bytes is not None:
        proc = subprocess.run([BIN, *args], env=env_bytes, capture_output=True, timeout=20)
    else:
        proc = run_bin(args, env=clean_env(**env))
    assert proc.returncode == 1
    assert proc.stderr.decode().startswith(TRANSPORT_REPORT_START)
    return proc.stdout.decode()


def test_default_filter_writes_the_three_start_lines_in_utc(data, busy_port):
    before = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    out = start_on_busy_port(data, busy_port, NO_COLOR="1")
    after = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    matches = [PLAIN.match(line) for line in out.splitlines()]
    assert all(matches), out
    assert [m.group(2) for m in matches] == [f"Core search loaded from {data[0]}", "Loaded 0 charger records",
                                             f"mirta-search listening addr=127.0.0.1:{busy_port}"]
    stamps = [datetime.datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S.%f") for m in matches]
    assert stamps == sorted(stamps)
    slack = datetime.timedelta(seconds=1)
    assert before - slack <= stamps[0] and stamps[-1] <= after + slack
    assert out.endswith("\n")


@pytest.mark.parametrize("value, written", [
    ("warn", False),
    ("off", False),
    ("", False),
    (",", False),
    ("mirta_search=info,warn", True),
    ("mirta_search=warn,info", False),
    ("mirta=info", True),
    ("MIRTA_SEARCH=info", False),
    ("info,mirta_search=loud", True),
    ("warn,mirta_search=info,=x", True),
    ("ERROR,mirta_search=TRACE", True),
    ("mirta_search", True),
])
def test_filter_variable(data, busy_port, value, written):
    out = start_on_busy_port(data, busy_port, NO_COLOR="1", MIRTA_SEARCH_LOG=value)
    if written:
        assert len(out.splitlines()) == 3 and all(PLAIN.match(l) for l in out.splitlines()), out
    else:
        assert out == ""


def test_non_utf8_filter_falls_back_to_info(data, busy_port):
    env = {os.fsencode(k): os.fsencode(v) for k, v in clean_env(NO_COLOR="1").items()}
    env[b"MIRTA_SEARCH_LOG"] = b"warn\xff"
    out = start_on_busy_port(data, busy_port, env_bytes=env)
    assert len(out.splitlines()) == 3


def coloured_line(message, fields=""):
    return (r"\x1b\[2m\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z\x1b\[0m \x1b\[32m INFO\x1b\[0m "
            r"\x1b\[2mmirta_search:\x1b\[0m " + re.escape(message) + fields)


@pytest.mark.parametrize("no_color", [None, "", b"\xff"])
def test_colour_is_on_unless_no_color_has_a_value(data, busy_port, no_color):
    env = {os.fsencode(k): os.fsencode(v) for k, v in clean_env().items()}
    if no_color is not None:
        env[b"NO_COLOR"] = os.fsencode(no_color) if isinstance(no_color, str) else no_color
    out = start_on_busy_port(data, busy_port, env_bytes=env)
    lines = out.splitlines()
    assert len(lines) == 3
    assert re.fullmatch(coloured_line("Loaded 0 charger records"), lines[1]), repr(lines[1])
    assert re.fullmatch(coloured_line("mirta-search listening",
                                      re.escape(f" \x1b[3maddr\x1b[0m\x1b[2m=\x1b[0m127.0.0.1:{busy_port}")),
                        lines[2]), repr(lines[2])


def test_no_color_with_a_value_removes_every_escape(data, busy_port):
    out = start_on_busy_port(data, busy_port, NO_COLOR="1")
    assert "\x1b" not in out and len(out.splitlines()) == 3


def test_empty_filter_leaves_stdout_empty_but_reports_errors(tmp_path):
    proc = run_bin(["--search-manifest", str(tmp_path / "none.json"), "--charger-overlay", "x"],
                   env=clean_env(MIRTA_SEARCH_LOG=""))
    assert proc.returncode == 1
    assert proc.stdout == b""
    assert proc.stderr.decode().startswith("Error: load search manifest ")


def test_closed_stdout_loses_lines_but_serving_goes_on(data):
    import grpc
    manifest, overlay = data
    read_end, write_end = os.pipe()
    os.close(read_end)  # nobody will ever read the log
    port_probe = socket.create_server(("127.0.0.1", 0))
    port = port_probe.getsockname()[1]
    port_probe.close()
    proc = subprocess.Popen([BIN, "--search-manifest", str(manifest), "--charger-overlay", str(overlay),
                             "--listen", f"127.0.0.1:{port}"],
                            env=clean_env(NO_COLOR="1"), stdout=write_end, stderr=subprocess.PIPE)
    os.close(write_end)
    try:
        deadline = time.time() + 20
        while True:
            assert proc.poll() is None, proc.stderr.read()
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                break
            except OSError:
                assert time.time() < deadline
                time.sleep(0.05)
        with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
            call = channel.unary_unary("/mirta_search.MirtaSearchService/NoSuchMethod")
            with pytest.raises(grpc.RpcError) as info:
                call(b"", timeout=10)
            assert info.value.code() == grpc.StatusCode.UNIMPLEMENTED
        assert proc.poll() is None
    finally:
        proc.kill()
        proc.wait(timeout=10)
    notices = proc.stderr.read().decode().splitlines()
    assert len(notices) == 3, notices
    assert all("Broken pipe (os error 32)" in n for n in notices), notices
