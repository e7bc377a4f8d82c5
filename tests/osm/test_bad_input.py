"""mirta-osm on input it cannot use: clear errors, exit status 1, nothing left behind."""
import json

import pytest

from osm_fixtures import BOUNDARIES, FIXTURES, Import, doc_id, run_osm, to_pbf


def leftovers(directory):
    """Everything in the directory but the input files: staging directories included."""
    return sorted(p.name for p in directory.iterdir() if not p.name.startswith("in."))


def assert_failed_cleanly(done, tmp_path, *expected):
    assert done.returncode == 1, done.stdout + done.stderr
    assert done.stderr.startswith("Error: "), done.stderr
    for text in expected:
        assert text in done.stderr, done.stderr
    assert leftovers(tmp_path) == []


def test_truncated_pbf_names_the_file_and_leaves_nothing(tmp_path):
    whole = to_pbf(tmp_path / "in.whole.osm.pbf", BOUNDARIES, "addresses.osm")
    cut = tmp_path / "in.cut.osm.pbf"
    cut.write_bytes(whole.read_bytes()[: whole.stat().st_size * 2 // 3])
    done = run_osm(cut, "--output", tmp_path / "out")
    assert_failed_cleanly(done, tmp_path, f"Failed to read OSM file {cut}")


def test_missing_file(tmp_path):
    missing = tmp_path / "in.nowhere.osm.pbf"
    done = run_osm(missing, "--output", tmp_path / "out")
    assert_failed_cleanly(done, tmp_path, f"Failed to read OSM file {missing}", "No such file or directory")


@pytest.mark.parametrize("name,content", [
    ("in.osm.pbf", b'{"type": "FeatureCollection", "features": []}\n'),  # JSON under a PBF name
    ("in.osm", b"PK\x03\x04 not xml at all"),                          # a zip under an XML name
    ("in.csv", b"id,lat,lon\n1,2,3\n"),                                # no OSM suffix at all
])
def test_file_of_another_format(tmp_path, name, content):
    path = tmp_path / name
    path.write_bytes(content)
    done = run_osm(path, "--output", tmp_path / "out")
    assert_failed_cleanly(done, tmp_path, f"Failed to read OSM file {path}")


def test_invalid_utf8_in_a_name_skips_that_object_only(tmp_path):
    pbf = to_pbf(tmp_path / "in.osm.pbf", BOUNDARIES, "utf8.osm", uncompressed=True)
    data = pbf.read_bytes()
    assert data.count(b"Kaputtes Caf\xc3\xa9 XX") == 1
    pbf.write_bytes(data.replace(b"Caf\xc3\xa9 XX", b"Caf\xc3\xa9 \xff\xfe"))
    done = run_osm(pbf, "--output", tmp_path / "out")
    assert done.returncode == 0, done.stderr
    result = Import(tmp_path / "out", done)
    assert doc_id("node", 601) not in result.docs
    assert result.docs[doc_id("node", 602)]["text"] == "Gutes Café, Musterstadt, Bayern, Deutschland"
    assert result.count("invalid UTF-8 in tags") == 1


def test_earlier_import_is_replaced_and_other_directories_are_not(tmp_path):
    out = tmp_path / "out"
    first = to_pbf(tmp_path / "in.first.osm.pbf", BOUNDARIES, "addresses.osm")
    second = to_pbf(tmp_path / "in.second.osm.pbf", BOUNDARIES, "chargers.osm")
    assert run_osm(first, "--output", out).returncode == 0
    assert run_osm(second, "--output", out).returncode == 0
    assert len(json.loads((out / "chargers.json").read_text())) == 8
    assert "Hauptstraße 5" not in (out / "docs.jsonl").read_text(encoding="utf-8")
    assert leftovers(tmp_path) == ["out"]

    # A failed import leaves the earlier one in place.
    broken = tmp_path / "in.broken.osm.pbf"
    broken.write_bytes(second.read_bytes()[:100])
    assert run_osm(broken, "--output", out).returncode == 1
    assert len(json.loads((out / "chargers.json").read_text())) == 8
    assert leftovers(tmp_path) == ["out"]

    # A directory holding something else is never replaced.
    other = tmp_path / "other"
    other.mkdir()
    (other / "notes.txt").write_text("mine")
    done = run_osm(first, "--output", other)
    assert done.returncode == 1 and "refusing to replace" in done.stderr
    assert (other / "notes.txt").read_text() == "mine"


@pytest.mark.parametrize("args,message", [
    ([], "an input file is required"),
    (["x.osm.pbf"], "--output is required"),
    (["x.osm.pbf", "--output"], "--output needs a value"),
    (["x.osm.pbf", "--output", "o", "--node-index", "disk"], "--node-index must be auto, memory or file"),
    (["a.osm.pbf", "b.osm.pbf", "--output", "o"], "only one input file"),
    (["x.osm.pbf", "--output", "o", "--frobnicate"], "unexpected argument '--frobnicate'"),
])
def test_usage_errors_exit_2(args, message):
    done = run_osm(*args)
    assert done.returncode == 2 and message in done.stderr and "Usage:" in done.stderr


def test_both_node_indexes_give_the_same_documents(tmp_path):
    pbf = to_pbf(tmp_path / "in.osm.pbf", BOUNDARIES, "streets.osm", "addresses.osm", "holes.osm")
    outputs = []
    for kind in ("memory", "file"):
        done = run_osm(pbf, "--output", tmp_path / kind, "--node-index", kind)
        assert done.returncode == 0, done.stderr
        outputs.append((tmp_path / kind / "docs.jsonl").read_text(encoding="utf-8"))
    assert outputs[0] == outputs[1] and "Hauptstraße 5, Musterstadt" in outputs[0]
