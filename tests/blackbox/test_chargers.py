"""The charging station methods end to end: filters and the total on the box, nearest,
along a route, clusters (through mirta-query too), and an overlay replaced while serving."""
import json
import os
import threading
import time

import grpc
import pytest

import search_index as si
from conftest import Server, pb2, unary, write_minimal_data
from test_quickstart import mirta_query


def record(id_, lat, lon, **extra):
    r = {"id": id_, "source": "osm", "lat": lat, "lon": lon, "is_fast_ac": False, "is_fast_dc": False}
    r.update(extra)
    return r


RECORDS = [
    record(1, 52.50, 13.40, power_kw=150, is_fast_dc=True, plug_types="CCS;CHAdeMO", operator="A"),
    record(2, 52.51, 13.41, power_kw=11, plug_types="Type2", operator="B"),
    record(3, 52.60, 13.50, power_kw=50, is_fast_dc=True, plug_types="ccs", network="N"),
    record(4, 48.85, 2.35, power_kw=22, is_fast_ac=True, plug_types="Type2"),
    record(5, 95, 13.40, power_kw=150, is_fast_dc=True),           # beyond the pole: on no map
    record(6, 52.50, 13.40, is_fast_dc=True, plug_types="CCS"),   # no power, same place as 1
]


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    root = tmp_path_factory.mktemp("chargers")
    manifest, _ = write_minimal_data(root)
    s = Server(manifest, si.write_overlay(root, RECORDS))
    yield s
    s.stop()


def call(server, method, request, response):
    with server.channel() as ch:
        return unary(ch, method, request, response)


WORLD = dict(min_longitude=-180, min_latitude=-90, max_longitude=180, max_latitude=90)


@pytest.mark.parametrize("fields,ids,total", [
    (dict(fast_dc_only=True), [1, 3, 6], 3),
    (dict(min_power_kw=50), [1, 3], 2),
    (dict(plug_types=["ccs"], max_results=1), [1], 3),
    (dict(operators=["A", "B"]), [1, 2], 2),
    (dict(networks=["N"], fast_dc_only=True), [3], 1),
    (dict(fast_ac_only=True, fast_dc_only=True), [], 0),
])
def test_box_filters_and_total(server, fields, ids, total):
    m = pb2()
    r = call(server, "GetChargingStationsInBox", m.ChargingStationBoxRequest(**WORLD, **fields, with_total=True),
             m.ChargingStationBoxResponse)
    assert ([s.id for s in r.stations], r.total) == (ids, total)


def test_box_refuses_a_nan_power_naming_the_field(server):
    m = pb2()
    with pytest.raises(grpc.RpcError) as e:
        call(server, "GetChargingStationsInBox", m.ChargingStationBoxRequest(**WORLD, min_power_kw=float("nan")),
             m.ChargingStationBoxResponse)
    assert e.value.code() == grpc.StatusCode.INVALID_ARGUMENT
    assert "min_power_kw" in e.value.details()


def test_nearest_route_and_clusters(server):
    m = pb2()
    near = call(server, "NearestChargingStations", m.NearestChargingStationsRequest(latitude=52.5, longitude=13.4,
                limit=3), m.NearbyChargingStationsResponse)
    assert [s.id for s in near.stations] == [1, 6, 2]        # a tie at 0 m keeps store order
    assert near.stations[2].distance_m == pytest.approx(1302, abs=2)

    route = call(server, "ChargingStationsAlongRoute", m.ChargingStationsAlongRouteRequest(
        latitudes=[52.4, 52.7], longitudes=[13.4, 13.4], corridor_m=1000), m.NearbyChargingStationsResponse)
    assert [s.id for s in route.stations] == [1, 6, 2]
    assert route.stations[0].along_m == pytest.approx(11119, abs=5)

    clusters = call(server, "GetChargingStationClusters", m.ChargingStationClustersRequest(**WORLD, zoom=4),
                    m.ChargingStationClustersResponse)
    assert clusters.total == 5
    assert sorted(c.count for c in clusters.clusters) == [1, 4]
    single = next(c for c in clusters.clusters if c.count == 1)
    assert (single.station_id, single.max_power_kw) == (4, 22)


def test_mirta_query_charger_commands(server, tmp_path):
    out = mirta_query("--addr", server.addr, "box", "-180", "-90", "180", "90", "--fast-dc", "--max", "1")
    assert out.returncode == 0, out.stderr
    assert "1 of 3 stations" in out.stdout
    out = mirta_query("--addr", server.addr, "nearest", "52.5", "13.4", "--min-power", "100", "--json")
    assert [s["id"] for s in json.loads(out.stdout)["stations"]] == [1]
    path = tmp_path / "route.geojson"
    path.write_text(json.dumps({"type": "Feature", "geometry": {
        "type": "LineString", "coordinates": [[13.4, 52.4], [13.4, 52.7]]}}))
    out = mirta_query("--addr", server.addr, "route", str(path), "--corridor", "1000", "--json")
    assert [s["id"] for s in json.loads(out.stdout)["stations"]] == [1, 6, 2]
    out = mirta_query("--addr", server.addr, "clusters", "-180", "-85", "180", "85", "--zoom", "0", "--json")
    assert json.loads(out.stdout)["total"] == 5


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("the service has no VmRSS: it is gone")


def overlay_version(v, count):
    """Records whose ids say which file they came from."""
    return [record(v * 1_000_000 + i, -60 + (i * 7919 % 12000) / 100, -170 + (i * 104729 % 34000) / 100,
                   power_kw=[11, 22, 50, 150][i % 4], is_fast_dc=i % 3 == 0) for i in range(count)]


def test_overlay_replaced_every_second_for_a_minute_under_load(tmp_path):
    """Files of 20,000 to 28,000 stations renamed over the overlay every second for a
    minute while clients ask: no call fails, every answer is wholly one file's, a broken
    file keeps the old store, the log says what was loaded, and the memory stays bounded:
    old stores are freed."""
    manifest, _ = write_minimal_data(tmp_path)
    overlay = tmp_path / "chargers.json"
    versions = [overlay_version(v, 20_000 + 4_000 * v) for v in range(3)]
    texts = [json.dumps(records) for records in versions]
    # The box answers the first 800 stations in file order and how many are in the box.
    expected = {(tuple(r["id"] for r in records[:800]), len(records)) for records in versions}
    overlay.write_text(texts[0])
    s = Server(manifest, overlay)
    m = pb2()
    seen, wrong, errors, stop = set(), [], [], threading.Event()

    def load():
        with s.channel() as ch:
            while not stop.is_set():
                try:
                    r = unary(ch, "GetChargingStationsInBox",
                              m.ChargingStationBoxRequest(**WORLD, with_total=True), m.ChargingStationBoxResponse)
                except grpc.RpcError as e:
                    errors.append(e)
                    continue
                answer = (tuple(st.id for st in r.stations), r.total)
                if answer in expected:
                    seen.add(answer[1])
                else:
                    wrong.append(answer[1])

    workers = [threading.Thread(target=load) for _ in range(2)]
    for w in workers:
        w.start()
    baseline = rss_kb(s.proc.pid)
    rss = []
    try:
        start = time.monotonic()
        for n in range(1, 61):
            staged = tmp_path / "staged.json"
            staged.write_text("[{\"id\": 1}]" if n % 5 == 0 else texts[n % 3])
            os.rename(staged, overlay)
            rss.append(rss_kb(s.proc.pid))
            time.sleep(max(0.0, start + n - time.monotonic()))
    finally:
        stop.set()
        for w in workers:
            w.join(timeout=30)
        s.stop()
    assert not errors
    assert not wrong, f"{len(wrong)} answers were no file's"
    assert seen == {len(records) for records in versions}
    log = "".join(s.lines)
    assert " ERROR mirta_search: Failed to reload the charger overlay, keeping the current one: " in log
    for records in versions:
        assert f" INFO mirta_search: Loaded {len(records)} charger records" in log
    # 48 stores of about 3 MB each were loaded: kept, they would take far more.
    assert max(rss) < baseline + 40 * 1024, f"RSS {baseline} kB at the start, then {rss} kB"
