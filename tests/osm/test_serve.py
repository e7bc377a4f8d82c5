"""End to end: an imported fixture indexed by mirta-osm --index and served by mirta-search."""
import sys

import pytest

from osm_fixtures import BOUNDARIES, INDEX_BIN, SOURCE_DIR, doc_id, run_osm, to_pbf

sys.path.insert(0, str(SOURCE_DIR / "tests" / "blackbox"))
from conftest import Server, pb2, unary  # noqa: E402  (the black-box tests' service harness)

# Musterstadt's boundary; node 407 lies outside it, in Bayern.
MUSTERSTADT_BOX = dict(min_longitude=11.0, min_latitude=48.0, max_longitude=11.1, max_latitude=48.06)
MUSTERSTADT_STATIONS = {doc_id("node", n) for n in range(401, 407)} | {doc_id("way", 401)}


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("serve")
    pbf = to_pbf(tmp / "region.osm.pbf", BOUNDARIES, "streets.osm", "addresses.osm", "chargers.osm",
                 "places.osm")
    out = tmp / "region"
    done = run_osm(pbf, "--output", out, "--index", "--mirta-index", INDEX_BIN)
    assert done.returncode == 0, done.stderr
    s = Server(out / "index" / "core-search-manifest.json", out / "chargers.json")
    yield s
    s.stop()


def search(server, query, limit=5):
    m = pb2()
    with server.channel() as ch:
        return list(unary(ch, "SearchLocations", m.SearchLocationsRequest(query=query, limit=limit),
                          m.SearchLocationsResponse).hits)


def test_address_query_finds_that_address_first(server):
    hits = search(server, "hauptstraße 5 musterstadt")
    assert hits[0].text == "Hauptstraße 5, Musterstadt, Bayern, Deutschland"
    assert hits[0].id == doc_id("node", 201, 1)


def test_station_is_found_by_its_operator(server):
    hits = search(server, "ionity")
    assert hits and hits[0].id == doc_id("node", 401)


def test_box_over_the_town_returns_its_stations(server):
    m = pb2()
    with server.channel() as ch:
        stations = unary(ch, "GetChargingStationsInBox", m.ChargingStationBoxRequest(**MUSTERSTADT_BOX),
                         m.ChargingStationBoxResponse).stations
    assert {s.id for s in stations} == MUSTERSTADT_STATIONS
    ionity = next(s for s in stations if s.id == doc_id("node", 401))
    assert ionity.power_kw == 350
