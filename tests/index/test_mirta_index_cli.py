"""The mirta-index command line: exit statuses, messages, the files it leaves and
its progress display on a terminal."""
import json
import os
import pathlib
import pty
import subprocess
import sys

import pytest

BIN = os.environ.get("MIRTA_INDEX_BIN")
pytestmark = pytest.mark.skipif(not BIN, reason="MIRTA_INDEX_BIN is not set (run through ctest)")

DOCS = [
    {"id": 1, "lat": 52.52, "lon": 13.405, "text": "Berlin, Germany", "attr1": 1},
    {"id": 2, "lat": 48.8566, "lon": 2.3522, "text": "Paris, France"},
    {"id": 3, "lat": 40.4168, "lon": -3.7038, "text": "Madrid, España", "attr3": 9},
]


GEN_CORPUS = pathlib.Path(__file__).resolve().parents[2] / "bench" / "gen_corpus.py"


def run(*args, stdin=None, env=None):
    return subprocess.run([BIN, *args], input=stdin, capture_output=True, timeout=60,
                          env=None if env is None else {**os.environ, **env})


def write_docs(path, docs, extra_lines=()):
    lines = [json.dumps(d, ensure_ascii=False) for d in docs] + list(extra_lines)
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


def siblings(tmp_path):
    return sorted(p.name for p in tmp_path.iterdir())


def test_builds_an_index_with_a_complete_manifest(tmp_path):
    write_docs(tmp_path / "docs.jsonl", DOCS)
    out = tmp_path / "index"
    r = run("--input", str(tmp_path / "docs.jsonl"), "--output", str(out), "--with-index-files",
            "--source-label", "three \"capitals\"")
    assert r.returncode == 0, r.stderr
    assert b"Indexed 3 documents" in r.stdout
    assert r.stderr == b""  # no progress display off a terminal
    manifest = json.loads((out / "core-search-manifest.json").read_text(encoding="utf-8"))
    assert len(manifest) == 17
    assert manifest["source_label"] == 'three "capitals"'
    assert manifest["doc_count"] == 3
    # berlin germany paris france madrid españa
    assert manifest["token_count"] == 6
    assert manifest["created_at"].endswith("Z")
    assert (out / manifest["docs_file"]).stat().st_size == 3 * 28
    buckets = out / manifest["lexical_bucket_dir"]
    assert len(list(buckets.glob("core-search-lexical-b[0-9][0-9][0-9].bin"))) == 256
    assert len(list(buckets.glob("core-search-lexical-b[0-9][0-9][0-9].idx"))) == 256
    assert siblings(tmp_path) == ["docs.jsonl", "index"]


def test_reads_standard_input_and_labels_it(tmp_path):
    out = tmp_path / "index"
    stdin = "\n".join(json.dumps(d) for d in DOCS).encode()
    r = run("--input", "-", "--output", str(out), stdin=stdin)
    assert r.returncode == 0, r.stderr
    manifest = json.loads((out / "core-search-manifest.json").read_text())
    assert manifest["source_label"] == "stdin"
    assert not list((out / "core-search-lexical-buckets").glob("*.idx"))


def test_a_malformed_line_fails_with_its_number_and_leaves_nothing(tmp_path):
    write_docs(tmp_path / "docs.jsonl", DOCS[:1], ['{"id": 2, "lat": 1, "lon": 2, "text": "x"', "{}"])
    r = run("--input", str(tmp_path / "docs.jsonl"), "--output", str(tmp_path / "index"))
    assert r.returncode == 1
    assert r.stderr.decode() == "Error: line 2: unexpected end of line\n"
    assert siblings(tmp_path) == ["docs.jsonl"]


def test_usage_errors_exit_with_status_2(tmp_path):
    for args, message in [((), "--input is required"),
                          (("--input", "x"), "--output is required"),
                          (("--input", "x", "--output", "y", "--bogus"), "unexpected argument '--bogus'"),
                          (("--input",), "--input needs a value")]:
        r = run(*args)
        assert r.returncode == 2, args
        assert r.stderr.decode().startswith(f"mirta-index: {message}\n"), r.stderr
    r = run("--help")
    assert r.returncode == 0 and r.stdout.startswith(b"Usage: mirta-index")


def index_files(root):
    """Every file of an index but the manifest (it holds the build time), by relative path."""
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*"))
            if p.is_file() and p.name != "core-search-manifest.json"}


def test_a_small_memory_budget_merges_runs_into_the_same_index(tmp_path):
    # 60,000 generated documents hold about 400,000 postings: a 1 MiB budget cuts them
    # into several runs.
    docs = tmp_path / "docs.jsonl"
    subprocess.run([sys.executable, str(GEN_CORPUS), "docs", "--count", "60000", "--seed", "3",
                    "--output", str(docs)], check=True, timeout=120)
    for extra in ((), ("--with-index-files",)):
        r = run("--input", str(docs), "--output", str(tmp_path / "memory"), *extra)
        assert r.returncode == 0, r.stderr
        # A posting takes 12 bytes of the budget while its run is cut: three runs at least.
        postings = int(r.stdout.split(b" postings")[0].rsplit(b" ", 1)[1])
        assert postings * 12 > 3 << 20
        r = run("--input", str(docs), "--output", str(tmp_path / "runs"), *extra,
                env={"MIRTA_INDEX_MEMORY_MB": "1"})
        assert r.returncode == 0, r.stderr
        expected = index_files(tmp_path / "memory")
        got = index_files(tmp_path / "runs")
        assert sorted(got) == sorted(expected)
        assert [name for name in expected if got[name] != expected[name]] == []
    assert siblings(tmp_path) == ["docs.jsonl", "memory", "runs"]


def test_a_memory_budget_that_is_no_number_of_mib_is_a_usage_error(tmp_path):
    write_docs(tmp_path / "docs.jsonl", DOCS)
    for value in ["", "0", "-1", "1.5", "64M", " 64", "99999999999999999999"]:
        r = run("--input", str(tmp_path / "docs.jsonl"), "--output", str(tmp_path / "index"),
                env={"MIRTA_INDEX_MEMORY_MB": value})
        assert r.returncode == 2, value
        assert r.stderr.decode().startswith(
            "mirta-index: MIRTA_INDEX_MEMORY_MB must be a whole number of MiB, from 1\n"), value
    assert siblings(tmp_path) == ["docs.jsonl"]


def test_shows_progress_on_a_terminal(tmp_path):
    write_docs(tmp_path / "docs.jsonl", DOCS)
    master, slave = pty.openpty()
    proc = subprocess.Popen([BIN, "--input", str(tmp_path / "docs.jsonl"), "--output", str(tmp_path / "index")],
                            stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal closed with the process
            break
        if not chunk:
            break
        seen += chunk
    assert proc.wait(timeout=60) == 0
    os.close(master)
    assert b"writing" in seen and b"bucket 256 of 256" in seen
