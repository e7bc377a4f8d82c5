"""The charging station endpoints of mirta-gateway against the real service: each answer is
the service's own answer for the same request, and parameters the gateway cannot use are
refused with a 400 that names them."""
import json
import urllib.error
import urllib.parse
import urllib.request

import pytest

from conftest import build_fixture, pb2, unary


def record(id, lat, lon, power_kw=None, is_fast_dc=False, is_fast_ac=False, plug_types=None, operator=None,
           network=None):
    return {"id": id, "source": "synthetic", "lat": lat, "lon": lon, "power_kw": power_kw, "operator": operator,
            "network": network, "plug_types": plug_types, "is_fast_ac": is_fast_ac, "is_fast_dc": is_fast_dc}


STATIONS = [
    record(1, 52.50, 13.40, 150, is_fast_dc=True, plug_types="CCS;CHAdeMO", operator="Stadtwerk, Berlin"),
    record(2, 52.51, 13.41, 11, plug_types="Type2", operator="B"),
    record(3, 52.60, 13.50, 50, is_fast_dc=True, plug_types="ccs", network="Net N"),
    record(4, 48.85, 2.35, 22, is_fast_ac=True, plug_types="Type2", network="Net N"),
    record(5, 52.52, 13.42, is_fast_dc=True, plug_types="CCS"),
    record(6, 48.13, 11.57, 22, is_fast_ac=True, plug_types="Type2; CHAdeMO", operator="B"),
    record(7, 50.11, 8.68, 300, is_fast_dc=True, plug_types="CCS", operator="B"),
]
BERLIN_BOX = "13.3,52.45,13.6,52.65"
# Berlin to Munich through Leipzig: passes Berlin's stations and ends beside 6.
ROUTE = {"type": "LineString", "coordinates": [[13.40, 52.50], [12.37, 51.34], [11.57, 48.14]]}


@pytest.fixture(scope="module")
def fixture_data(tmp_path_factory):
    """The gateway fixture's index with these stations; conftest's service and gateway use it."""
    manifest, overlay = build_fixture(tmp_path_factory.mktemp("stations"))
    overlay.write_text(json.dumps(STATIONS), encoding="utf-8")
    return manifest, overlay


def call(service, method, request_name, response_name, **fields):
    pb = pb2()
    with service.channel() as channel:
        return unary(channel, method, getattr(pb, request_name)(**fields), getattr(pb, response_name))


def power(kw):
    return kw if kw != 0 else None


def station_properties(s):
    return {"id": str(s.id), "label": s.label, "power_kw": power(s.power_kw)}


def point(s):
    return {"type": "Point", "coordinates": [s.longitude, s.latitude]}


def get(gateway, path, **params):
    status, ctype, body = gateway.get(path + "?" + urllib.parse.urlencode(params, doseq=True))
    assert (status, ctype) == (200, "application/geo+json"), body
    return body


def post(gateway, path, body, content_type="application/geo+json"):
    request = urllib.request.Request(gateway.url + path, data=body, method="POST",
                                     headers={"Content-Type": content_type})
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, response.headers.get_content_type(), json.loads(response.read())
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get_content_type(), json.loads(e.read())


# Gateway filter parameters and the request fields they stand for; each one changes the answer
# in the Berlin box, so a parameter dropped or mapped to the wrong field shows.
FILTERS = [
    ({}, {}),
    ({"min_power": "50"}, {"min_power_kw": 50}),
    ({"fast_dc": "1"}, {"fast_dc_only": True}),
    ({"fast_ac": "true", "min_power": "20"}, {"fast_ac_only": True, "min_power_kw": 20}),
    ({"plug": "chademo,type2"}, {"plug_types": ["chademo", "type2"]}),
    ({"plug": ["Type2", "CHAdeMO"]}, {"plug_types": ["Type2", "CHAdeMO"]}),
    ({"operator": "Stadtwerk, Berlin"}, {"operators": ["Stadtwerk, Berlin"]}),   # a comma inside a name
    ({"operator": ["B", "Stadtwerk, Berlin"]}, {"operators": ["B", "Stadtwerk, Berlin"]}),
    ({"network": "Net N", "fast_dc": "0"}, {"networks": ["Net N"]}),
]


@pytest.mark.parametrize("params, fields", FILTERS)
def test_box_answers_as_the_service_with_filters_and_total(service, gateway, params, fields):
    west, south, east, north = map(float, BERLIN_BOX.split(","))
    box = dict(min_longitude=west, min_latitude=south, max_longitude=east, max_latitude=north)
    for max_results in (0, 1):
        direct = call(service, "GetChargingStationsInBox", "ChargingStationBoxRequest", "ChargingStationBoxResponse",
                      max_results=max_results, with_total=True, **box, **fields)
        query = dict(params, bbox=BERLIN_BOX, **({"max": max_results} if max_results else {}))
        body = get(gateway, "/v1/chargers", **query)
        assert body["features"] == [{"type": "Feature", "geometry": point(s), "properties": station_properties(s)}
                                    for s in direct.stations]
        assert body["total"] == direct.total
        limit = max_results or 800
        assert (body["limit"], body["limit_reached"]) == (limit, len(direct.stations) >= limit)
    if fields:  # the filter does something here
        everything = call(service, "GetChargingStationsInBox", "ChargingStationBoxRequest",
                          "ChargingStationBoxResponse", with_total=True, **box)
        assert direct.total != everything.total


def test_box_total_counts_beyond_max(gateway):
    body = get(gateway, "/v1/chargers", bbox=BERLIN_BOX, max=1)
    assert (len(body["features"]), body["total"], body["limit_reached"]) == (1, 4, True)
    body = get(gateway, "/v1/chargers", bbox=BERLIN_BOX, max=5000)  # the cap itself is allowed
    assert (len(body["features"]), body["total"], body["limit"]) == (4, 4, 5000)


@pytest.mark.parametrize("bbox, zoom, params, fields", [
    ("-180,-85,180,85", 0, {}, {}),
    ("-180,-85,180,85", 3, {"fast_dc": "1"}, {"fast_dc_only": True}),
    ("2,48,14,53", 6, {"plug": "type2"}, {"plug_types": ["type2"]}),
    (BERLIN_BOX, 12, {}, {}),
    (BERLIN_BOX, 12, {"min_power": "100"}, {"min_power_kw": 100}),
])
def test_clusters_answer_as_the_service(service, gateway, bbox, zoom, params, fields):
    west, south, east, north = map(float, bbox.split(","))
    direct = call(service, "GetChargingStationClusters", "ChargingStationClustersRequest",
                  "ChargingStationClustersResponse", min_longitude=west, min_latitude=south, max_longitude=east,
                  max_latitude=north, zoom=zoom, **fields)
    assert direct.clusters
    body = get(gateway, "/v1/chargers/clusters", bbox=bbox, zoom=zoom, **params)
    assert body["features"] == [{"type": "Feature", "geometry": point(c), "properties": {
        "count": c.count, "max_power_kw": power(c.max_power_kw),
        "station_id": str(c.station_id) if c.count == 1 else None, "cell_x": c.cell_x, "cell_y": c.cell_y}}
        for c in direct.clusters]
    assert (body["total"], body["zoom"]) == (direct.total, zoom)


def nearby(stations, along):
    out = []
    for s in stations:
        properties = dict(station_properties(s), distance_m=s.distance_m)
        if along:
            properties["along_m"] = s.along_m
        out.append({"type": "Feature", "geometry": point(s), "properties": properties})
    return out


@pytest.mark.parametrize("params, fields", [
    ({}, {}),
    ({"limit": 2}, {"limit": 2}),
    ({"max_distance": 1500}, {"max_distance_m": 1500}),
    ({"operator": "B", "limit": 5}, {"operators": ["B"], "limit": 5}),
])
def test_nearest_answers_as_the_service(service, gateway, params, fields):
    direct = call(service, "NearestChargingStations", "NearestChargingStationsRequest",
                  "NearbyChargingStationsResponse", latitude=52.5, longitude=13.4, **fields)
    assert direct.stations
    body = get(gateway, "/v1/chargers/nearest", lat=52.5, lon=13.4, **params)
    assert body["features"] == nearby(direct.stations, along=False)


@pytest.mark.parametrize("document, params, fields", [
    (ROUTE, {}, {"corridor_m": 5000}),                      # the gateway's default corridor
    ({"type": "Feature", "properties": {}, "geometry": ROUTE}, {"corridor_m": 600}, {"corridor_m": 600}),
    ({"type": "LineString", "coordinates": [p + [34.0] for p in ROUTE["coordinates"]]},  # heights are ignored
     {"corridor_m": 20000, "limit": 2}, {"corridor_m": 20000, "limit": 2}),
    (ROUTE, {"corridor_m": 20000, "fast_ac": 1}, {"corridor_m": 20000, "fast_ac_only": True}),
])
def test_route_answers_as_the_service(service, gateway, document, params, fields):
    points = (document.get("geometry") or document)["coordinates"]
    direct = call(service, "ChargingStationsAlongRoute", "ChargingStationsAlongRouteRequest",
                  "NearbyChargingStationsResponse", latitudes=[p[1] for p in points],
                  longitudes=[p[0] for p in points], **fields)
    assert direct.stations
    status, ctype, body = post(gateway, "/v1/chargers/route?" + urllib.parse.urlencode(params),
                               json.dumps(document).encode())
    assert (status, ctype) == (200, "application/geo+json"), body
    assert body["features"] == nearby(direct.stations, along=True)


@pytest.mark.parametrize("path, names", [
    (f"/v1/chargers?bbox={BERLIN_BOX}&max=5001", "at most 5000"),
    (f"/v1/chargers?bbox={BERLIN_BOX}&min_power=lots", "'min_power'"),
    (f"/v1/chargers?bbox={BERLIN_BOX}&min_power=nan", "'min_power'"),
    (f"/v1/chargers?bbox={BERLIN_BOX}&fast_dc=maybe", "'fast_dc'"),
    (f"/v1/chargers?bbox={BERLIN_BOX}&fast_ac=2", "'fast_ac'"),
    ("/v1/chargers/clusters?zoom=3", "'bbox'"),
    (f"/v1/chargers/clusters?bbox={BERLIN_BOX}", "'zoom'"),
    (f"/v1/chargers/clusters?bbox={BERLIN_BOX}&zoom=high", "'zoom'"),
    (f"/v1/chargers/clusters?bbox={BERLIN_BOX}&zoom=3&fast_dc=x", "'fast_dc'"),
    ("/v1/chargers/nearest?lon=13.4", "'lat'"),
    ("/v1/chargers/nearest?lat=52.5", "'lon'"),
    ("/v1/chargers/nearest?lat=52.5&lon=east", "'lon'"),
    ("/v1/chargers/nearest?lat=52.5&lon=13.4&limit=few", "'limit'"),
    ("/v1/chargers/nearest?lat=52.5&lon=13.4&max_distance=inf", "'max_distance'"),
    ("/v1/chargers/nearest?lat=52.5&lon=13.4&min_power=-", "'min_power'"),
])
def test_bad_parameters_are_400_naming_them(gateway, path, names):
    status, ctype, body = gateway.get(path)
    assert (status, ctype, body["error"]["code"]) == (400, "application/json", "INVALID_ARGUMENT")
    assert names in body["error"]["message"]


def test_values_the_service_refuses_are_400_with_its_message(gateway):
    for path in (f"/v1/chargers/clusters?bbox={BERLIN_BOX}&zoom=21", "/v1/chargers/nearest?lat=91&lon=13.4"):
        status, _, body = gateway.get(path)
        assert (status, body["error"]["code"]) == (400, "INVALID_ARGUMENT"), path
        assert body["error"]["message"]
    status, _, body = post(gateway, "/v1/chargers/route?corridor_m=0", json.dumps(ROUTE).encode())
    assert (status, body["error"]["code"]) == (400, "INVALID_ARGUMENT")
    one_point = {"type": "LineString", "coordinates": ROUTE["coordinates"][:1]}
    status, _, body = post(gateway, "/v1/chargers/route", json.dumps(one_point).encode())
    assert (status, body["error"]["code"]) == (400, "INVALID_ARGUMENT")


@pytest.mark.parametrize("body, query, names", [
    (b"not json", "", "not JSON"),
    (b"\xff\xfe", "", "not JSON"),
    (json.dumps({"type": "Point", "coordinates": [13.4, 52.5]}).encode(), "", "LineString"),
    (json.dumps({"type": "Feature", "geometry": None}).encode(), "", "LineString"),
    (json.dumps([[13.4, 52.5], [11.6, 48.1]]).encode(), "", "LineString"),
    (json.dumps({"type": "LineString"}).encode(), "", "coordinates"),
    (json.dumps({"type": "LineString", "coordinates": [[13.4, 52.5], ["11.6", 48.1]]}).encode(), "", "Position 1"),
    (json.dumps({"type": "LineString", "coordinates": [[13.4, 52.5], [11.6]]}).encode(), "", "Position 1"),
    (json.dumps({"type": "LineString", "coordinates": [[13.4, 52.5], [True, 48.1]]}).encode(), "", "Position 1"),
    (b'{"type":"LineString","coordinates":[[13.4,52.5],[Infinity,48.1]]}', "", "Position 1"),
    (json.dumps(ROUTE).encode(), "?corridor_m=wide", "'corridor_m'"),
    (json.dumps(ROUTE).encode(), "?limit=1.5", "'limit'"),
    (json.dumps(ROUTE).encode(), "?plug=CCS&fast_dc=perhaps", "'fast_dc'"),
])
def test_bad_routes_are_400_saying_what_is_wrong(gateway, body, query, names):
    status, ctype, answer = post(gateway, "/v1/chargers/route" + query, body)
    assert (status, ctype, answer["error"]["code"]) == (400, "application/json", "INVALID_ARGUMENT")
    assert names in answer["error"]["message"]


def test_route_is_post_only(gateway):
    status, ctype, body = gateway.get("/v1/chargers/route")
    assert (status, body["error"]["code"]) == (405, "METHOD_NOT_ALLOWED")
    assert "POST" in body["error"]["message"]
