"""Start-up on broken and good data files: exact error reports, exit status, INFO lines."""
import os
import re
import time

import pytest

from conftest import Server, clean_env, run_bin, write_minimal_data

INFO = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO mirta_search: (.*)$")

RECORD = '{"id":1,"source":"osm","lat":52.5,"lon":13.4,"is_fast_ac":false,"is_fast_dc":true}'


def start(manifest, overlay):
    """Runs the binary to its end on a free port; returns (status, info messages, stderr)."""
    args = [b"--search-manifest", os.fsencode(manifest), b"--charger-overlay", os.fsencode(overlay),
            b"--listen", b"127.0.0.1:0"]
    proc = run_bin(args, env=clean_env(NO_COLOR="1"))
    lines = proc.stdout.decode("utf-8", "replace").splitlines()
    infos = [m.group(1) for m in map(INFO.match, lines) if m]
    assert len(infos) == len(lines), lines
    return proc.returncode, infos, proc.stderr.decode("utf-8", "replace")


def report(message, *causes):
    text = f"Error: {message}\n"
    if causes:
        text += "\nCaused by:\n"
        if len(causes) == 1:
            text += f"    {causes[0]}\n"
        else:
            text += "".join(f"{i:>5}: {cause}\n" for i, cause in enumerate(causes))
    return text


def manifest_text(**changes):
    fields = {"schema_version": "1", "created_at": '"2026-01-01T00:00:00Z"', "source_label": '"t"',
              "target_db": '"t"', "docs_file": '"docs.bin"', "text_file": '"text.bin"',
              "lexical_file": '"lexical.bin"', "doc_count": "0", "token_count": "0"}
    fields.update(changes)
    return "{" + ",".join(f'"{k}":{v}' for k, v in fields.items() if v is not None) + "}"


def test_missing_manifest_ends_before_the_overlay_is_read(tmp_path):
    manifest = tmp_path / "none.json"
    status, infos, err = start(manifest, tmp_path / "also-missing.json")
    assert status == 1
    assert infos == []
    assert err == report(f"load search manifest {manifest}", f"Failed to read core search manifest: {manifest}",
                         "No such file or directory (os error 2)")


@pytest.mark.parametrize("content, cause", [
    ("", "EOF while parsing a value at line 1 column 0"),
    # Missing keys are reported at the closing brace, the first in declared order.
    (manifest_text(doc_count=None, created_at=None),
     f"missing field `created_at` at line 1 column {len(manifest_text(doc_count=None, created_at=None))}"),
    (manifest_text(schema_version="1.0"), "invalid type: floating point `1.0`, expected u32 at line 1 column 21"),
    # Date-time faults are reported at the closing quote of the value.
    (manifest_text(created_at='"2026-01-01T00:00:00"'), "premature end of input at line 1 column 54"),
    (manifest_text() + "\n}", "trailing characters at line 2 column 1"),
    ('{"text_file":null,"text_file":"d"}', "duplicate field `text_file` at line 1 column 29"),
    ('{"docs_file":null}', "invalid type: null, expected a string at line 1 column 17"),
])
def test_unparsable_manifest(tmp_path, content, cause):
    manifest = tmp_path / "core-search-manifest.json"
    manifest.write_text(content)
    status, infos, err = start(manifest, tmp_path / "missing.json")
    assert (status, infos) == (1, [])
    assert err == report(f"load search manifest {manifest}",
                         f"Failed to parse core search manifest: {manifest}", cause)


def test_manifest_that_is_a_directory_or_not_utf8(tmp_path):
    status, _, err = start(tmp_path, tmp_path / "missing.json")
    assert status == 1
    assert err == report(f"load search manifest {tmp_path}", f"Failed to read core search manifest: {tmp_path}",
                         "Is a directory (os error 21)")
    latin1 = tmp_path / "latin1.json"
    latin1.write_bytes(manifest_text(source_label='"caf\xe9"').encode("latin-1"))
    status, _, err = start(latin1, tmp_path / "missing.json")
    assert status == 1
    assert err == report(f"load search manifest {latin1}", f"Failed to read core search manifest: {latin1}",
                         "stream did not contain valid UTF-8")


@pytest.mark.parametrize("text_file", [None, "null"])
def test_manifest_without_text_file(tmp_path, text_file):
    manifest = tmp_path / "m.json"
    manifest.write_text(manifest_text(text_file=text_file))
    status, infos, err = start(manifest, tmp_path / "missing.json")
    assert (status, infos, err) == (1, [], "Error: search manifest missing text_file\n")


@pytest.mark.parametrize("content, cause", [
    (None, "No such file or directory (os error 2)"),
    (b"{}", "invalid type: map, expected a sequence at line 1 column 0"),
    (b'["\xff"]', "stream did not contain valid UTF-8"),
    (f"[{RECORD},\n{RECORD[:-1]},\"lat\":1}}]".encode(), "duplicate field `lat` at line 2 column 87"),
    (b'[{"id":1,"source":"s","lon":2,"is_fast_dc":true}]', "missing field `lat` at line 1 column 48"),
    (b'[[1,"s",1,2,null,null,null,null,true,true,null,null,null]]',
     "invalid length 13, expected struct ChargerOverlayRecord with 14 elements at line 1 column 57"),
    (f"[{RECORD}] x".encode(), "trailing characters at line 1 column 86"),
])
def test_broken_overlay_after_the_manifest_loaded(tmp_path, content, cause):
    manifest, _ = write_minimal_data(tmp_path)
    overlay = tmp_path / "overlay.json"
    if content is not None:
        overlay.write_bytes(content)
    status, infos, err = start(manifest, overlay)
    assert status == 1
    assert infos == [f"Core search loaded from {manifest}"]
    verb = "read" if content is None or content.startswith(b'["\xff') else "parse"
    assert err == report(f"Failed to {verb} charger overlay records: {overlay}", cause)


def test_good_files_give_the_three_lines_in_order(tmp_path):
    manifest, _ = write_minimal_data(tmp_path)
    overlay = tmp_path / "overlay.json"
    overlay.write_text(f"[{RECORD},\n {RECORD}]")
    server = Server(manifest, overlay)
    try:
        deadline = time.time() + 10
        while len(server.lines) < 3 and time.time() < deadline:
            time.sleep(0.05)
        infos = [INFO.match(line.rstrip("\n")).group(1) for line in server.lines]
    finally:
        server.stop()
    assert infos == [f"Core search loaded from {manifest}", "Loaded 2 charger records",
                     f"mirta-search listening addr={server.addr}"]


def test_relative_manifest_path_and_non_utf8_name(tmp_path):
    manifest_bytes = os.fsencode(tmp_path) + b"/m\xff.json"
    with open(manifest_bytes, "w") as f:
        f.write(manifest_text())
    status, infos, err = start(manifest_bytes, tmp_path / "missing.json")
    assert status == 1
    assert infos == [f"Core search loaded from {tmp_path}/m\ufffd.json"]
    assert err.startswith(f"Error: Failed to read charger overlay records: {tmp_path}/missing.json\n")
    # A relative path stays relative in the messages.
    proc = run_bin(["--search-manifest", "no/such.json", "--charger-overlay", "x.json"], env=clean_env(NO_COLOR="1"))
    assert proc.returncode == 1
    assert proc.stderr.decode().startswith("Error: load search manifest no/such.json\n")
