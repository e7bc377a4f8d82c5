"""The quickstart end to end: sample data built from the libgweather-4 list, the service
started on it, and mirta-query against it; plus the sample converter and the corpus
generator on their own."""
import json
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SOURCE_DIR, Server, free_port, index_bin, make_sample_data

sys.path.insert(0, str(SOURCE_DIR / "tools" / "sample-data"))
import locations  # noqa: E402
import make_sample  # noqa: E402

PYTHON = "/usr/bin/python3"
QUERY = SOURCE_DIR / "tools" / "mirta-query" / "mirta-query"
MAKE_SAMPLE_DATA = SOURCE_DIR / "scripts" / "make-sample-data.sh"
GEN_CORPUS = SOURCE_DIR / "bench" / "gen_corpus.py"
LOCATIONS = locations.find_locations_file()
BERLIN_BOX = ["13.0", "52.3", "13.8", "52.75"]  # min_lon min_lat max_lon max_lat
CHARGER_KEYS = ["id", "source", "lat", "lon", "power_kw", "operator", "network", "plug_types", "is_fast_ac",
                "is_fast_dc", "nearest_node_id", "nearest_edge_from_node", "nearest_edge_to_node", "edge_offset_m"]


def mirta_query(*args):
    return subprocess.run([PYTHON, str(QUERY), *args], capture_output=True, text=True, timeout=60)


needs_locations = pytest.mark.skipif(LOCATIONS is None,
                                     reason="libgweather-4-common's Locations.xml is not installed")


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    return make_sample_data(tmp_path_factory.mktemp("data") / "sample")


@pytest.fixture(scope="module")
def sample_server(sample):
    server = Server(sample / "index" / "core-search-manifest.json", sample / "chargers.json")
    yield server
    server.stop()


def chargers_in_box(path, min_lon, min_lat, max_lon, max_lat):
    records = json.loads(Path(path).read_text(encoding="utf-8"))
    return [r for r in records if min_lat <= r["lat"] <= max_lat and min_lon <= r["lon"] <= max_lon]


@needs_locations
def test_search_berlin_shows_berlin_first(sample_server):
    table = mirta_query("--addr", sample_server.addr, "search", "berlin")
    assert table.returncode == 0, table.stderr
    assert "Berlin, Germany" in table.stdout

    done = mirta_query("--addr", sample_server.addr, "search", "berlin", "--limit", "20", "--json")
    assert done.returncode == 0, done.stderr
    hits = json.loads(done.stdout)["hits"]
    assert hits[0]["text"] == "Berlin, Germany"
    assert (hits[0]["attr1"], hits[0]["attr2"], hits[0]["attr3"]) == (make_sample.ATTR1_CITY, 7, 82)
    assert abs(hits[0]["latitude"] - 52.516667) < 1e-4 and abs(hits[0]["longitude"] - 13.4) < 1e-4
    assert "Berlin, New Hampshire, United States" in [h["text"] for h in hits]
    assert all("berlin" in h["text"].lower() for h in hits)


@needs_locations
def test_search_near_prefers_the_close_namesake(sample_server):
    done = mirta_query("--addr", sample_server.addr, "search", "berlin", "--near", "44.4687,-71.1851,20000",
                       "--json")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["hits"][0]["text"] == "Berlin, New Hampshire, United States"


@needs_locations
def test_box_around_berlin_lists_the_overlay_chargers_in_file_order(sample, sample_server):
    expected = chargers_in_box(sample / "chargers.json", *map(float, BERLIN_BOX))
    assert expected, "the sample overlay should have chargers around Berlin"

    done = mirta_query("--addr", sample_server.addr, "box", *BERLIN_BOX, "--json")
    assert done.returncode == 0, done.stderr
    stations = json.loads(done.stdout)["stations"]
    assert [s["id"] for s in stations] == [r["id"] for r in expected]
    for station, record in zip(stations, expected):
        assert station["label"] == (record["operator"] if record["operator"] is not None
                                    else record["network"] if record["network"] is not None
                                    else f"synthetic · {record['id']}")

    limited = mirta_query("--addr", sample_server.addr, "box", *BERLIN_BOX, "--max", "3")
    assert limited.returncode == 0, limited.stderr
    # The table ends with how many were shown of how many the box holds.
    assert limited.stdout.rstrip().endswith(f"3 of {len(expected)} stations")


@needs_locations
def test_service_errors_reach_the_user(sample_server):
    done = mirta_query("--addr", sample_server.addr, "search", " x ")
    assert done.returncode == 1
    assert "INVALID_ARGUMENT (3): query must be at least 2 characters" in done.stderr
    assert done.stdout == ""

    none = mirta_query("--addr", sample_server.addr, "search", "zzqxwv")
    assert (none.returncode, none.stdout.strip()) == (0, "no hits")


def test_unreachable_service_is_reported():
    addr = f"127.0.0.1:{free_port()}"
    for args in (["search", "berlin"], ["box", "-1", "-2", "3", "4", "--json"]):
        done = mirta_query("--addr", addr, "--connect-timeout", "2", *args)
        assert done.returncode == 3, done.stderr
        assert f"cannot reach mirta-search at {addr}" in done.stderr
        assert done.stdout == ""


def test_usage_errors_exit_with_2():
    for args in (["search", "berlin", "--near", "1,2"], ["box", "1", "2", "3"], ["search", "x", "--limit", "many"]):
        done = mirta_query(*args)
        assert done.returncode == 2, args
        assert "usage:" in done.stderr


@pytest.mark.parametrize("text, expected", [
    ("52.516667 13.400000", (52.516667, 13.4)),
    ("-23.5 -46.6", (-23.5, -46.6)),
    ("53 6.56", (53.0, 6.56)),
    ("52-31-00N 013-24-00E", (52 + 31 / 60, 13 + 24 / 60)),
    ("33-52-04S 151-12-36E", (-(33 + 52 / 60 + 4 / 3600), 151 + 12 / 60 + 36 / 3600)),
    ("40-43N 074-00W", (40 + 43 / 60, -74.0)),
])
def test_coordinates_parse(text, expected):
    lat, lon = locations.parse_coordinates(text)
    assert lat == pytest.approx(expected[0], abs=1e-9) and lon == pytest.approx(expected[1], abs=1e-9)


@pytest.mark.parametrize("text", ["-23.693889 -565.460000", "91 0", "52.5", "52-31-00E 013-24-00N", "N E", ""])
def test_bad_coordinates_are_refused(text):
    with pytest.raises(ValueError):
        locations.parse_coordinates(text)


@needs_locations
def test_sample_documents_are_stable_and_complete(tmp_path):
    runs = []
    for name in ("a", "b"):
        docs, chargers = tmp_path / f"{name}.jsonl", tmp_path / f"{name}.json"
        subprocess.run([PYTHON, str(SOURCE_DIR / "tools" / "sample-data" / "make_sample.py"),
                        "--docs", str(docs), "--chargers", str(chargers)], check=True, capture_output=True)
        runs.append((docs.read_bytes(), chargers.read_bytes()))
    assert runs[0] == runs[1]

    docs = [json.loads(line) for line in runs[0][0].decode("utf-8").splitlines()]
    assert len({d["id"] for d in docs}) == len(docs) > 5000
    for d in docs:
        assert -90 <= d["lat"] <= 90 and -180 <= d["lon"] <= 180 and d["text"]
        assert d["attr1"] in (make_sample.ATTR1_CITY, make_sample.ATTR1_STATION)
    texts = {d["text"] for d in docs}
    assert {"Berlin, Germany", "Munich, Bavaria, Germany", "Berlin-Tegel (EDDT), Germany"} <= texts
    assert any("ü" in t for t in texts)


@needs_locations
def test_make_sample_data_is_idempotent(sample):
    stamp_before = (sample / ".stamp").stat().st_mtime_ns
    manifest_before = (sample / "index" / "core-search-manifest.json").stat().st_mtime_ns
    done = subprocess.run(["bash", str(MAKE_SAMPLE_DATA), index_bin(), str(sample)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "up to date" in done.stdout
    assert (sample / ".stamp").stat().st_mtime_ns == stamp_before
    assert (sample / "index" / "core-search-manifest.json").stat().st_mtime_ns == manifest_before


def gen_corpus(*args):
    return subprocess.run([PYTHON, str(GEN_CORPUS), *args], capture_output=True, text=True, check=True).stdout


def test_corpus_generator_is_deterministic_and_well_formed():
    docs = gen_corpus("docs", "--count", "3000", "--seed", "5", "--first-id", "100")
    assert docs == gen_corpus("docs", "--count", "3000", "--seed", "5", "--first-id", "100")
    assert docs != gen_corpus("docs", "--count", "3000", "--seed", "6", "--first-id", "100")
    rows = [json.loads(line) for line in docs.splitlines()]
    assert [r["id"] for r in rows] == list(range(100, 3100))
    assert {r["attr2"] for r in rows} == set(range(1, 8))
    assert any("attr3" not in r for r in rows) and all(0 <= r.get("attr3", 0) <= 65534 for r in rows)
    text = " ".join(r["text"] for r in rows).lower()
    for word in ("straße", "street", "rue", "calle", "ul.", "οδός", "caddesi", "ł", "ñ", "ş"):
        assert word in text, word

    records = json.loads(gen_corpus("chargers", "--count", "2000", "--seed", "5"))
    assert [r["id"] for r in records] == list(range(1, 2001))
    assert all(list(r)[:10] == CHARGER_KEYS[:10] for r in records)
    assert any(list(r) == CHARGER_KEYS for r in records)
    assert any(r["operator"] is None for r in records) and any(r["power_kw"] is None for r in records)
    assert any("nearest_node_id" not in r for r in records)
    assert any(r.get("nearest_node_id", 0) is None for r in records)


def test_generated_corpus_round_trips_through_index_and_service(tmp_path):
    (tmp_path / "docs.jsonl").write_text(gen_corpus("docs", "--count", "5000", "--seed", "11"), encoding="utf-8")
    (tmp_path / "chargers.json").write_text(gen_corpus("chargers", "--count", "500", "--seed", "11"),
                                            encoding="utf-8")
    subprocess.run([index_bin(), "--input", str(tmp_path / "docs.jsonl"), "--output", str(tmp_path / "index")],
                   check=True, capture_output=True, timeout=120)
    rows = [json.loads(line) for line in (tmp_path / "docs.jsonl").read_text(encoding="utf-8").splitlines()]
    server = Server(tmp_path / "index" / "core-search-manifest.json", tmp_path / "chargers.json")
    try:
        for row in rows[::997]:
            done = mirta_query("--addr", server.addr, "search", row["text"], "--limit", "5", "--json")
            assert done.returncode == 0, done.stderr
            hits = json.loads(done.stdout)["hits"]
            assert hits and hits[0]["text"] == row["text"], row
            assert row["id"] in [h["id"] for h in hits if h["text"] == row["text"]]
        everything = mirta_query("--addr", server.addr, "box", "-180", "-90", "180", "90", "--max", "10000",
                                 "--json")
        assert len(json.loads(everything.stdout)["stations"]) == 500
    finally:
        server.stop()
