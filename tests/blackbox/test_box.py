"""GetChargingStationsInBox end to end: a charger overlay written here, a grpcio client."""
import math

import pytest

import search_index as si
from conftest import Server, pb2, unary, write_minimal_data


def record(id_, lat, lon, **extra):
    r = {"id": id_, "source": "osm", "lat": lat, "lon": lon, "is_fast_ac": False, "is_fast_dc": False}
    r.update(extra)
    return r


RECORDS = [
    record(1, 10, 20, operator="Op", network="Net", power_kw=7.4),
    record(2, 10, 30, network="Net"),
    record(-7, 15, 25, source="import", power_kw=22),
    record(1, 12, 22, operator="", network="N"),                 # duplicate id, empty label
    record(5, 9.999999, 25),
    record(6, 0, 0),
    record(7, 15, 30.000001),
    record(8, 95, 200, operator="Out of range"),
]


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    root = tmp_path_factory.mktemp("box")
    manifest, _ = write_minimal_data(root)
    s = Server(manifest, si.write_overlay(root, RECORDS))
    yield s
    s.stop()


def box(server, **fields):
    m = pb2()
    with server.channel() as ch:
        return list(unary(ch, "GetChargingStationsInBox", m.ChargingStationBoxRequest(**fields),
                          m.ChargingStationBoxResponse).stations)


EDGES = dict(min_longitude=20, min_latitude=10, max_longitude=30, max_latitude=15)
INF = math.inf


@pytest.mark.parametrize("fields,expected", [
    (EDGES, [1, 2, -7, 1]),                                      # edges and corners are inside
    (dict(EDGES, max_results=2), [1, 2]),
    (dict(EDGES, min_longitude=21, max_results=1), [2]),
    (dict(EDGES, max_results=-5), [1, 2, -7, 1]),
    ({}, [6]),                                                   # all bounds 0: only (0, 0)
    (dict(min_latitude=15, max_latitude=10, min_longitude=20, max_longitude=30), []),
    (dict(min_latitude=-90, max_latitude=90, min_longitude=170, max_longitude=-170), []),
    (dict(EDGES, min_latitude=math.nan), []),
    (dict(EDGES, max_longitude=math.nan), []),
    (dict(min_latitude=-INF, max_latitude=INF, min_longitude=-INF, max_longitude=INF),
     [1, 2, -7, 1, 5, 6, 7, 8]),
])
def test_selection(server, fields, expected):
    assert [s.id for s in box(server, **fields)] == expected


def test_labels_and_fields(server):
    stations = box(server, **EDGES)
    assert [s.label for s in stations] == ["Op", "Net", "import \u00b7 -7", ""]
    assert stations[0].power_kw == si.f32(7.4) != 7.4
    assert stations[1].power_kw == 0
    assert stations[2].power_kw == 22.0
    assert (stations[0].latitude, stations[0].longitude) == (10.0, 20.0)
    # Default fields are absent on the wire: no label, no power.
    assert stations[3].SerializeToString() == stations[3].__class__(
        id=1, latitude=12, longitude=22).SerializeToString()


def test_default_limit_is_800_without_upper_cap(tmp_path):
    manifest, _ = write_minimal_data(tmp_path)
    records = [record(i, 1, 1) for i in range(1000)] + [record(5000, 50, 50)]
    s = Server(manifest, si.write_overlay(tmp_path, records))
    try:
        whole = dict(min_latitude=0, max_latitude=2, min_longitude=0, max_longitude=2)
        assert [st.id for st in box(s, **whole)] == list(range(800))
        assert len(box(s, **whole, max_results=950)) == 950
        assert len(box(s, **whole, max_results=2**31 - 1)) == 1000
    finally:
        s.stop()
