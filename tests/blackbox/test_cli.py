"""Command line: help, every usage error with status 2, environment fallbacks, colour of errors."""
import os
import pty
import subprocess

import pytest

from conftest import BIN, clean_env, run_bin, write_minimal_data

USAGE = "Usage: mirta-search [OPTIONS] --search-manifest <SEARCH_MANIFEST> --charger-overlay <CHARGER_OVERLAY>"
TAIL = f"\n\n{USAGE}\n\nFor more information, try '--help'.\n"
PATHS = ["--search-manifest", "m.json", "--charger-overlay", "c.json"]
BOTH_IN_ENV = {"MIRTA_SEARCH_MANIFEST": "m.json", "MIRTA_SEARCH_CHARGER_OVERLAY": "c.json"}


def value_required(option):
    return f"a value is required for '{option}' but none was supplied"


@pytest.mark.parametrize("args", [["--help"], ["-h"], ["--listen", "nowhere", "--help", "--bogus"]])
def test_help_exits_0_even_without_required_options(args):
    env = clean_env(MIRTA_SEARCH_MANIFEST="/srv/m.json", MIRTA_SEARCH_LISTEN="")
    proc = run_bin(args, env=env)
    assert proc.returncode == 0
    assert proc.stderr == b""
    out = proc.stdout.decode()
    assert out.startswith(USAGE + "\n\nOptions:\n")
    for line in ["--search-manifest <SEARCH_MANIFEST>",
                 "Path to `core-search-manifest.json` [env: MIRTA_SEARCH_MANIFEST=/srv/m.json]",
                 "--charger-overlay <CHARGER_OVERLAY>",
                 "Path to charger overlay JSON records file [env: MIRTA_SEARCH_CHARGER_OVERLAY=]",
                 "--listen <LISTEN>",
                 "Listen address [env: MIRTA_SEARCH_LISTEN=] [default: 0.0.0.0:50053]",
                 "-h, --help", "Print help"]:
        assert line in out
    assert "version" not in out.lower()


def test_help_names_the_program_as_invoked(tmp_path):
    link = tmp_path / "search-svc"
    link.symlink_to(BIN)
    proc = subprocess.run([str(link), "--help"], env=clean_env(), capture_output=True, timeout=20)
    assert proc.stdout.decode().startswith("Usage: search-svc [OPTIONS] ")


@pytest.mark.parametrize("args, env, message", [
    ([], {}, "the following required arguments were not provided:\n"
             "  --search-manifest <SEARCH_MANIFEST>\n  --charger-overlay <CHARGER_OVERLAY>"),
    (["--charger-overlay", "c.json"], {},
     "the following required arguments were not provided:\n  --search-manifest <SEARCH_MANIFEST>"),
    ([], {"MIRTA_SEARCH_MANIFEST": "m.json"},
     "the following required arguments were not provided:\n  --charger-overlay <CHARGER_OVERLAY>"),
    (PATHS + ["--version"], {}, "unexpected argument '--version' found"),
    (PATHS + ["-V"], {}, "unexpected argument '-V' found"),
    (PATHS + ["extra"], {}, "unexpected argument 'extra' found"),
    (["--listen=1.2.3.4:5", "--manifest", "m.json"], {}, "unexpected argument '--manifest' found"),
    (PATHS + ["--listen"], {}, value_required("--listen <LISTEN>")),
    (["--search-manifest"], {}, value_required("--search-manifest <SEARCH_MANIFEST>")),
    (["--search-manifest", "--charger-overlay", "c.json"], {}, value_required("--search-manifest <SEARCH_MANIFEST>")),
    (["--search-manifest=", "--charger-overlay", "c.json"], {}, value_required("--search-manifest <SEARCH_MANIFEST>")),
    (["--search-manifest", "m.json", "--charger-overlay", ""], {}, value_required("--charger-overlay <CHARGER_OVERLAY>")),
    ([], dict(BOTH_IN_ENV, MIRTA_SEARCH_MANIFEST=""), value_required("--search-manifest <SEARCH_MANIFEST>")),
    ([], dict(BOTH_IN_ENV, MIRTA_SEARCH_CHARGER_OVERLAY=""), value_required("--charger-overlay <CHARGER_OVERLAY>")),
    (PATHS + ["--listen", "1.2.3.4:1", "--listen", "1.2.3.4:2"], {},
     "the argument '--listen <LISTEN>' cannot be used multiple times"),
    (PATHS + ["--charger-overlay=c.json"], {},
     "the argument '--charger-overlay <CHARGER_OVERLAY>' cannot be used multiple times"),
    (PATHS + [b"--listen", b"0.0.0.0:\xff"], {}, "invalid UTF-8 was detected in one or more arguments"),
    (PATHS + [b"--listen=\xc3"], {}, "invalid UTF-8 was detected in one or more arguments"),
])
def test_usage_errors_exit_2_with_the_exact_text(args, env, message):
    proc = run_bin(args, env=clean_env(**env))
    assert proc.returncode == 2
    assert proc.stdout == b""
    assert proc.stderr.decode() == f"error: {message}{TAIL}"


def test_usage_error_comes_before_any_log_line_or_socket(tmp_path):
    manifest, overlay = write_minimal_data(tmp_path)
    proc = run_bin(["--search-manifest", str(manifest), "--charger-overlay", str(overlay), "stray"],
                   env=clean_env(MIRTA_SEARCH_LOG="trace"))
    assert proc.returncode == 2
    assert proc.stdout == b""


def test_non_utf8_listen_in_environment_is_a_usage_error():
    env = clean_env(**BOTH_IN_ENV)
    env_bytes = {os.fsencode(k): os.fsencode(v) for k, v in env.items()}
    env_bytes[b"MIRTA_SEARCH_LISTEN"] = b"0.0.0.0:\xff"
    proc = subprocess.run([BIN], env=env_bytes, capture_output=True, timeout=20)
    assert proc.returncode == 2
    assert proc.stderr.decode() == f"error: invalid UTF-8 was detected in one or more arguments{TAIL}"


def test_command_line_wins_over_malformed_environment(tmp_path):
    """A bad environment value is ignored when its option is given; the run gets to address parsing."""
    manifest, overlay = write_minimal_data(tmp_path)
    env = clean_env(NO_COLOR="1", MIRTA_SEARCH_MANIFEST="", MIRTA_SEARCH_CHARGER_OVERLAY="",
                    MIRTA_SEARCH_LISTEN="127.0.0.1:1")
    proc = run_bin(["--search-manifest", str(manifest), "--charger-overlay", str(overlay), "--listen", "bad"],
                   env=env)
    assert proc.returncode == 1
    assert proc.stderr.decode() == "Error: invalid socket address syntax\n"


def test_environment_supplies_all_three_settings(tmp_path):
    manifest, overlay = write_minimal_data(tmp_path)
    env = clean_env(NO_COLOR="1", MIRTA_SEARCH_MANIFEST=str(manifest), MIRTA_SEARCH_CHARGER_OVERLAY=str(overlay),
                    MIRTA_SEARCH_LISTEN="localhost:50053")
    proc = run_bin([], env=env)
    assert proc.returncode == 1
    out = proc.stdout.decode()
    assert f"Core search loaded from {manifest}" in out
    assert "listening" not in out
    assert proc.stderr.decode() == "Error: invalid socket address syntax\n"


def test_listen_defaults_to_all_interfaces_port_50053(tmp_path):
    manifest, overlay = write_minimal_data(tmp_path)
    env = clean_env(NO_COLOR="1", MIRTA_SEARCH_MANIFEST=str(manifest), MIRTA_SEARCH_CHARGER_OVERLAY=str(overlay))
    proc = subprocess.Popen([BIN], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        for _ in range(3):
            line = proc.stdout.readline().decode()
        # Whether or not 50053 is free here, the address line comes before binding.
        assert line.rstrip("\n").endswith("INFO mirta_search: mirta-search listening addr=0.0.0.0:50053")
    finally:
        proc.kill()
        proc.wait(timeout=10)


ERROR_WORD = "\x1b[1m\x1b[31merror:\x1b[0m"


@pytest.mark.parametrize("env, coloured", [
    ({}, False),
    ({"TERM": "xterm-256color"}, False),  # not a terminal
    ({"CLICOLOR_FORCE": "1"}, True),
    ({"CLICOLOR_FORCE": "1", "CLICOLOR": "0"}, True),
    ({"CLICOLOR_FORCE": "1", "NO_COLOR": "1"}, False),
    ({"CLICOLOR_FORCE": "1", "NO_COLOR": ""}, True),
    ({"CLICOLOR_FORCE": ""}, False),
])
def test_usage_error_colour_on_a_pipe(env, coloured):
    proc = run_bin(["--listen"], env=clean_env(**env))
    assert proc.returncode == 2
    err = proc.stderr.decode()
    assert err.startswith(ERROR_WORD) == coloured
    if coloured:
        assert "'\x1b[33m--listen <LISTEN>\x1b[0m'" in err
    else:
        assert "\x1b" not in err


def run_with_terminal_stderr(env):
    """Runs a usage error with standard error on a pseudo-terminal; returns what it wrote there."""
    leader, follower = pty.openpty()
    try:
        proc = subprocess.run([BIN, "--bogus"], env=env, stdout=subprocess.PIPE, stderr=follower, timeout=20)
        os.close(follower)
        follower = None
        chunks = []
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        assert proc.returncode == 2
        return b"".join(chunks).decode().replace("\r\n", "\n")
    finally:
        os.close(leader)
        if follower is not None:
            os.close(follower)


@pytest.mark.parametrize("env, coloured", [
    ({"TERM": "xterm"}, True),
    ({"TERM": "dumb"}, False),
    ({"TERM": "dumb", "CI": "true"}, True),
    ({"CLICOLOR": "1"}, True),
    ({"TERM": "xterm", "CLICOLOR": "0"}, False),
    ({"TERM": "xterm", "NO_COLOR": "yes"}, False),
    ({}, False),
])
def test_usage_error_colour_on_a_terminal(env, coloured):
    base = {k: v for k, v in clean_env().items() if k not in ("TERM", "CI")}
    err = run_with_terminal_stderr(dict(base, **env))
    assert err.startswith(ERROR_WORD) == coloured, repr(err)
    assert "unexpected argument" in err
