"""The gateway's geocoder endpoints against the real service on the fixture index:
/v1/reverse, the filter parameters and `fuzzy` on the location endpoints with
`corrected_query` in the collection, a 400 naming each bad parameter, and cross-origin
requests: allowed origins, preflight, and an option that narrows or turns them off."""
import json
import urllib.error
import urllib.parse
import urllib.request

import pytest

from conftest import FIXTURE_DOCS, Gateway, pb2, unary

LOCATIONS = [("/v1/search", "SearchLocations", "berlin"), ("/v1/autocomplete", "AutocompleteLocations", "berl")]


def get(gateway, path, **params):
    return gateway.get(path + "?" + urllib.parse.urlencode(params))


def ids(body):
    return [f["properties"]["id"] for f in body["features"]]


def test_reverse_is_the_service_answer_as_geojson(service, gateway):
    status, ctype, body = get(gateway, "/v1/reverse", lat=52.52, lon=13.40, radius=20000, limit=5)
    assert (status, ctype) == (200, "application/geo+json")
    m = pb2()
    with service.channel() as ch:
        want = unary(ch, "ReverseLocations", m.ReverseLocationsRequest(latitude=52.52, longitude=13.40,
                                                                       radius_m=20000, limit=5),
                     m.ReverseLocationsResponse).hits
    assert [h.hit.text for h in want] == ["Berlin, Germany", "Berlin-Tegel (EDDT), Germany"]
    assert ids(body) == [str(h.hit.id) for h in want]
    assert [f["properties"]["distance_m"] for f in body["features"]] == [h.distance_m for h in want]
    assert "score" not in body["features"][0]["properties"]
    assert body["features"][0]["geometry"]["coordinates"] == [want[0].hit.longitude, want[0].hit.latitude]
    # Default radius of 1 km: nothing that close to this point.
    assert get(gateway, "/v1/reverse", lat=52.40, lon=13.40)[2]["features"] == []
    # Filters apply to reverse lookups too.
    assert ids(get(gateway, "/v1/reverse", lat=52.52, lon=13.40, radius=20000, attr1=2)[2]) == ["3"]


@pytest.mark.parametrize("path, method, text", LOCATIONS)
def test_filters_pass_through_to_the_service(service, gateway, path, method, text):
    m = pb2()
    cases = [
        (dict(attr1="2"), dict(attr1_in=[2])),
        (dict(attr3="-1"), dict(attr3_in=[-1])),
        (dict(country="de"), dict(attr3_in=[82])),  # DE packs to 82
        (dict(country="DE,US", attr3="59"), dict(attr3_in=[59, 82, 538])),
        (dict(bbox="-80,40,-60,50"), dict(within=m.BoundingBox(west=-80, south=40, east=-60, north=50))),
    ]
    for params, fields in cases:
        status, _, body = get(gateway, path, q=text, **params)
        assert status == 200, body
        with service.channel() as ch:
            want = unary(ch, method, m.SearchLocationsRequest(query=text, limit=10, **fields),
                         m.SearchLocationsResponse).hits
        assert ids(body) == [str(h.id) for h in want], params
        assert body["corrected_query"] == ""
    assert ids(get(gateway, path, q=text, country="de")[2]) == ["9007199254740993", "3"]


def test_fuzzy_reports_the_corrected_query(gateway):
    status, _, body = get(gateway, "/v1/search", q="berlni", fuzzy=1)
    assert status == 200 and body["corrected_query"] == "berlin"
    assert ids(body) == ids(get(gateway, "/v1/search", q="berlin")[2])
    assert get(gateway, "/v1/search", q="berlni")[2] == {"type": "FeatureCollection", "features": [],
                                                        "corrected_query": ""}
    status, _, body = get(gateway, "/v1/autocomplete", q="munihc bav", fuzzy="true")
    assert status == 200 and body["corrected_query"] == "munich bav"
    assert [f["properties"]["text"] for f in body["features"]] == ["Munich, Bavaria, Germany"]
    # The word being typed, mended to a prefix of a token.
    status, _, body = get(gateway, "/v1/autocomplete", q="Züirch", fuzzy=1)
    assert status == 200 and body["corrected_query"] == "zürich"
    assert [f["properties"]["text"] for f in body["features"]] == ["Zürich, Switzerland"]


@pytest.mark.parametrize("path, params, name", [
    ("/v1/search", dict(q="berlin", attr1="1,x"), "attr1"),
    ("/v1/search", dict(q="berlin", attr3="99999999999"), "attr3"),
    ("/v1/autocomplete", dict(q="berl", country="Germany"), "country"),
    ("/v1/search", dict(q="berlin", bbox="1,2,3"), "bbox"),
    ("/v1/search", dict(q="berlin", bbox="1,2,nan,4"), "bbox"),
    ("/v1/search", dict(q="berlin", fuzzy="maybe"), "fuzzy"),
    ("/v1/reverse", dict(lon="13.4"), "lat"),
    ("/v1/reverse", dict(lat="x", lon="13.4"), "lat"),
    ("/v1/reverse", dict(lat="52.5", lon="inf"), "lon"),
    ("/v1/reverse", dict(lat="52.5", lon="13.4", radius="far"), "radius"),
    ("/v1/reverse", dict(lat="52.5", lon="13.4", limit="1.5"), "limit"),
])
def test_bad_parameters_are_400_naming_them(gateway, path, params, name):
    status, ctype, body = get(gateway, path, **params)
    assert (status, ctype, body["error"]["code"]) == (400, "application/json", "INVALID_ARGUMENT")
    assert f"'{name}'" in body["error"]["message"]


@pytest.mark.parametrize("path, params, message", [
    ("/v1/reverse", dict(lat="91", lon="0"), "latitude must be a finite number between -90 and 90"),
    ("/v1/reverse", dict(lat="0", lon="0", radius="-5"), "radius_m must be above 0 and at most 20000000 metres"),
    ("/v1/search", dict(q="berlin", bbox="0,-95,1,1"), "within.south must be a latitude between -90 and 90"),
    ("/v1/search", dict(q="berlin", attr1=",".join(map(str, range(65)))), "attr1_in holds more than 64 values"),
])
def test_values_the_service_refuses_are_400_with_its_message(gateway, path, params, message):
    status, _, body = get(gateway, path, **params)
    assert status == 400 and body["error"]["message"] == message


def request(gateway, path, method="GET", **headers):
    req = urllib.request.Request(gateway.url + path, method=method, headers=headers)
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def test_any_origin_by_default_with_preflight(gateway):
    status, headers, _ = request(gateway, "/v1/search?q=berlin", Origin="http://app.example:3000")
    assert status == 200 and headers["Access-Control-Allow-Origin"] == "*"
    # Errors carry it too, so the calling page can read the message.
    status, headers, _ = request(gateway, "/v1/search?q=berlin&limit=x", Origin="http://app.example:3000")
    assert status == 400 and headers["Access-Control-Allow-Origin"] == "*"
    status, headers, body = request(gateway, "/v1/reverse?lat=1&lon=2", method="OPTIONS",
                                    Origin="http://app.example:3000", **{
                                        "Access-Control-Request-Method": "GET",
                                        "Access-Control-Request-Headers": "x-trace"})
    assert (status, body) == (204, b"")
    assert headers["Access-Control-Allow-Origin"] == "*"
    assert "GET" in headers["Access-Control-Allow-Methods"]
    assert headers["Access-Control-Allow-Headers"] == "x-trace"
    # Without an Origin nothing changes.
    assert "Access-Control-Allow-Origin" not in request(gateway, "/v1/search?q=berlin")[1]


def test_the_option_narrows_or_turns_off_cross_origin_requests(service):
    narrow = Gateway(service.addr, "--cors-origins", "http://app.example:3000, https://maps.example")
    off = Gateway(service.addr, "--cors-origins", "")
    try:
        status, headers, _ = request(narrow, "/v1/search?q=berlin", Origin="https://maps.example")
        assert status == 200 and headers["Access-Control-Allow-Origin"] == "https://maps.example"
        assert headers["Vary"] == "Origin"
        status, headers, _ = request(narrow, "/v1/search?q=berlin", Origin="https://evil.example")
        assert status == 200 and "Access-Control-Allow-Origin" not in headers
        status, headers, _ = request(narrow, "/v1/search", method="OPTIONS", Origin="https://evil.example",
                                     **{"Access-Control-Request-Method": "GET"})
        assert status == 204 and "Access-Control-Allow-Origin" not in headers
        status, headers, _ = request(off, "/v1/search?q=berlin", Origin="http://app.example:3000")
        assert status == 200 and "Access-Control-Allow-Origin" not in headers
    finally:
        narrow.stop()
        off.stop()
