"""mirta-gateway against the real service on a small fixture: both endpoints, error mapping,
health, the access log."""
import json
import re
import shutil
import socket
import struct
import subprocess
import threading
import time
import urllib.parse

import h2.config
import h2.connection
import h2.exceptions
import pytest

from conftest import (DICTIONARY_FILE, FIXTURE_CHARGERS, FIXTURE_DOCS, GATEWAY, PROTO_DIR, Gateway, Server, blackbox,
                      free_port, pb2, unary)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def search(gateway, **params):
    return gateway.get("/v1/search?" + urllib.parse.urlencode(params))


def autocomplete(gateway, **params):
    return gateway.get("/v1/autocomplete?" + urllib.parse.urlencode(params))


# The two location endpoints answer alike; "berl" still being typed finds what "berlin" does.
LOCATION_ENDPOINTS = [("/v1/search", "SearchLocations", "berlin"),
                      ("/v1/autocomplete", "AutocompleteLocations", "berl")]


@pytest.mark.parametrize("path, method, text", LOCATION_ENDPOINTS)
def test_location_features_match_the_service_hit_for_hit(service, gateway, path, method, text):
    status, ctype, body = gateway.get(f"{path}?q={text}&limit=50")
    assert (status, ctype, body["type"]) == (200, "application/geo+json", "FeatureCollection")

    pb = pb2()
    with service.channel() as channel:
        direct = unary(channel, method, pb.SearchLocationsRequest(query=text, limit=50),
                       pb.SearchLocationsResponse).hits
    assert len(direct) == 3
    assert len(body["features"]) == len(direct)
    for rank, (feature, hit) in enumerate(zip(body["features"], direct), start=1):
        assert feature["type"] == "Feature"
        assert feature["geometry"] == {"type": "Point", "coordinates": [hit.longitude, hit.latitude]}
        assert feature["properties"] == {
            "id": str(hit.id), "text": hit.text, "score": hit.score, "rank": rank,
            "attr1": hit.attr1, "attr2": hit.attr2, "attr3": None if hit.attr3 == -1 else hit.attr3}

    by_text = {f["properties"]["text"]: f for f in body["features"]}
    germany = by_text["Berlin, Germany"]
    assert germany["properties"]["id"] == "9007199254740993"
    assert germany["properties"]["attr3"] == 82
    assert germany["geometry"]["coordinates"] == [f32(13.4), f32(52.516667)]  # [lon, lat]
    namesake = by_text["Berlin, New Hampshire, United States"]
    assert namesake["properties"]["id"] == "18446744073709551615"
    assert namesake["properties"]["attr3"] is None


def hit_texts(path, gateway, **params):
    status, _, body = gateway.get(f"{path}?" + urllib.parse.urlencode(params))
    assert status == 200, body
    return [f["properties"]["text"] for f in body["features"]]


def test_search_passes_limit_near_and_text_through(gateway):
    def texts(**params):
        return hit_texts("/v1/search", gateway, **params)

    everything = texts(q="berlin")  # the gateway's default limit of 10
    assert len(everything) == 3 and everything[0] == "Berlin, Germany"
    assert texts(q="berlin", limit=1) == everything[:1]
    assert texts(q="berlin", limit=0) == everything[:1]      # the service clamps to 1..100
    assert texts(q="berlin", limit=-5) == everything[:1]
    assert texts(q="berlin", limit=500) == everything
    assert texts(q="berlin", near="44.4687,-71.1851,20000")[0] == "Berlin, New Hampshire, United States"
    assert texts(q="berlin", near="44.4687,-71.1851,0") == everything  # radius 0: no bias
    assert texts(q="zürich") == ["Zürich, Switzerland"]
    assert texts(q="berlin germany") == ["Berlin, Germany", "Berlin-Tegel (EDDT), Germany"]  # "+" is a space
    assert texts(q="a b") == []
    assert texts(q="nowhere-at-all") == []


def test_autocomplete_passes_limit_and_near_through_and_completes_the_last_word(gateway):
    def texts(**params):
        return hit_texts("/v1/autocomplete", gateway, **params)

    everything = texts(q="berl")  # the gateway's default limit of 10
    assert len(everything) == 3 and all(t.startswith("Berlin") for t in everything)
    assert texts(q="berl", limit=1) == everything[:1]
    assert texts(q="berl", limit=0) == everything[:1]      # the service clamps to 1..100
    assert texts(q="berl", limit=500) == everything
    assert texts(q="berl", near="44.4687,-71.1851,20000")[0] == "Berlin, New Hampshire, United States"
    assert texts(q="berl", near="44.4687,-71.1851,0") == everything  # radius 0: no bias
    assert texts(q="zü") == ["Zürich, Switzerland"]
    assert texts(q="berlin germ") == ["Berlin, Germany", "Berlin-Tegel (EDDT), Germany"]
    assert texts(q="nowhere-at-al") == []
    assert search(gateway, q="berl")[2]["features"] == []  # the full search wants whole words


def test_chargers_in_a_box_keep_store_order_and_string_ids(gateway):
    status, ctype, body = gateway.get("/v1/chargers?bbox=13.3,52.45,13.5,52.55")
    assert (status, ctype) == (200, "application/geo+json")
    berlin = [c for c in FIXTURE_CHARGERS if 13.3 <= c["lon"] <= 13.5 and 52.45 <= c["lat"] <= 52.55]
    assert [f["properties"]["id"] for f in body["features"]] == [str(c["id"]) for c in berlin]
    assert body["features"][0]["properties"] == {"id": "9007199254740993", "label": "Stadtwerk", "power_kw": 22.0}
    assert body["features"][0]["geometry"] == {"type": "Point", "coordinates": [13.40, 52.50]}
    props = {f["properties"]["id"]: f["properties"] for f in body["features"]}
    assert props["-7"] == {"id": "-7", "label": "import · -7", "power_kw": None}
    assert props["3"] == {"id": "3", "label": "Net N", "power_kw": f32(7.4)}
    assert (body["limit"], body["limit_reached"]) == (800, False)

    status, _, limited = gateway.get("/v1/chargers?bbox=13.3,52.45,13.5,52.55&max=2")
    assert status == 200
    assert [f["properties"]["id"] for f in limited["features"]] == [str(c["id"]) for c in berlin[:2]]
    assert (limited["limit"], limited["limit_reached"]) == (2, True)

    status, _, crossed = gateway.get("/v1/chargers?bbox=13.5,52.45,13.3,52.55")  # west > east: nothing
    assert (status, crossed["features"]) == (200, [])


@pytest.mark.parametrize("path, status, code, names", [
    ("/v1/search", 400, "INVALID_ARGUMENT", "'q'"),
    ("/v1/search?q=berlin&limit=ten", 400, "INVALID_ARGUMENT", "'limit'"),
    ("/v1/search?q=berlin&limit=2147483648", 400, "INVALID_ARGUMENT", "'limit'"),
    ("/v1/search?q=berlin&limit=", 400, "INVALID_ARGUMENT", "'limit'"),
    ("/v1/search?q=berlin&limit=1_0", 400, "INVALID_ARGUMENT", "'limit'"),
    ("/v1/search?q=berlin&near=52.5,13.4", 400, "INVALID_ARGUMENT", "'near'"),
    ("/v1/search?q=berlin&near=52.5,13.4,nan", 400, "INVALID_ARGUMENT", "'near'"),
    ("/v1/search?q=berlin&near=52.5,east,1000", 400, "INVALID_ARGUMENT", "'near'"),
    ("/v1/chargers", 400, "INVALID_ARGUMENT", "'bbox'"),
    ("/v1/chargers?bbox=1,2,3", 400, "INVALID_ARGUMENT", "'bbox'"),
    ("/v1/chargers?bbox=1,2,3,inf", 400, "INVALID_ARGUMENT", "'bbox'"),
    ("/v1/chargers?bbox=1,2,3,4&max=many", 400, "INVALID_ARGUMENT", "'max'"),
    ("/v1/search?q=x", 400, "INVALID_ARGUMENT", "query must be at least 2 characters"),
    ("/v1/search?q=%20%C3%A9%20", 400, "INVALID_ARGUMENT", "query must be at least 2 characters"),
    ("/v1/search?q=", 400, "INVALID_ARGUMENT", "query must be at least 2 characters"),
    ("/v1/search?q=be%FFrlin", 400, "INVALID_ARGUMENT", "'q'"),        # not UTF-8 once decoded
    ("/v1/search?q=%ED%A0%80ab", 400, "INVALID_ARGUMENT", "'q'"),      # an encoded surrogate
    ("/v2/search?q=berlin", 404, "NOT_FOUND", "/v2/search"),
    ("/v1/autocomplete", 400, "INVALID_ARGUMENT", "'q'"),
    ("/v1/autocomplete?q=berl&limit=ten", 400, "INVALID_ARGUMENT", "'limit'"),
    ("/v1/autocomplete?q=berl&near=52.5,13.4", 400, "INVALID_ARGUMENT", "'near'"),
    ("/v1/autocomplete?q=%20b", 400, "INVALID_ARGUMENT", "query must be at least 2 characters"),
    ("/v1/autocomplete?q=be%FFrl", 400, "INVALID_ARGUMENT", "'q'"),
])
def test_errors_are_json_with_a_fitting_status(gateway, path, status, code, names):
    got_status, ctype, body = gateway.get(path)
    assert (got_status, ctype) == (status, "application/json")
    assert list(body) == ["error"] and body["error"]["code"] == code
    assert names in body["error"]["message"]
    assert "Traceback" not in body["error"]["message"]


def test_service_message_is_passed_on_unchanged(gateway):
    _, _, body = search(gateway, q=" x ")
    assert body["error"]["message"] == "query must be at least 2 characters"


def test_post_is_refused_as_json(gateway):
    status, ctype, body = gateway.get("/v1/search?q=berlin", method="POST")
    assert (status, ctype, body["error"]["code"]) == (405, "application/json", "METHOD_NOT_ALLOWED")


def test_search_failure_in_the_service_is_500_with_its_message(tmp_path, fixture_data):
    manifest, overlay = fixture_data
    index = tmp_path / "index"
    shutil.copytree(manifest.parent, index)
    docs_file = json.loads((index / manifest.name).read_text())["docs_file"]
    (index / docs_file).write_bytes(b"")  # postings now point past the end of the docs file
    server = Server(index / manifest.name, overlay)
    gw = Gateway(server.addr)
    try:
        status, _, body = search(gw, q="berlin")
        assert status == 500
        assert body == {"error": {"code": "INTERNAL", "message": "search failed: failed to fill whole buffer"}}
    finally:
        gw.stop()
        server.stop()


def test_autocomplete_without_the_dictionary_is_503_with_the_service_message(tmp_path, fixture_data):
    import grpc
    manifest, overlay = fixture_data
    index = tmp_path / "index"
    shutil.copytree(manifest.parent, index)
    dictionaries = list(index.rglob(DICTIONARY_FILE))
    assert len(dictionaries) == 1
    dictionaries[0].unlink()  # as an index built before autocomplete
    server = Server(index / manifest.name, overlay)
    gw = Gateway(server.addr)
    try:
        pb = pb2()
        with server.channel() as channel:
            with pytest.raises(grpc.RpcError) as refused:
                unary(channel, "AutocompleteLocations", pb.SearchLocationsRequest(query="berl"),
                      pb.SearchLocationsResponse)
        assert refused.value.code().name == "FAILED_PRECONDITION"

        status, ctype, body = autocomplete(gw, q="berl")
        assert (status, ctype) == (503, "application/json")
        assert body == {"error": {"code": "FAILED_PRECONDITION", "message": refused.value.details()}}
        assert "mirta-index" in body["error"]["message"]
        # The full search does not need the dictionary.
        status, _, body = search(gw, q="berlin")
        assert status == 200 and len(body["features"]) == 3
    finally:
        gw.stop()
        server.stop()


def test_unreachable_service_is_503_until_it_comes_back(fixture_data, monkeypatch):
    port = free_port()
    gw = Gateway(f"127.0.0.1:{port}")
    try:
        for path in ("/v1/search?q=berlin", "/v1/autocomplete?q=berl", "/v1/chargers?bbox=0,0,1,1",
                     "/healthz"):
            status, _, body = gw.get(path)
            assert (status, body["error"]["code"]) == (503, "UNAVAILABLE"), path
            assert f"127.0.0.1:{port}" in body["error"]["message"]

        monkeypatch.setattr(blackbox, "free_port", lambda: port)  # the service on the gateway's address
        server = Server(*fixture_data)
        try:
            deadline = time.time() + 30  # the gateway retries the connection at least every 2 s
            while True:
                status, _, body = gw.get("/v1/search?q=berlin")
                if status == 200 or time.time() > deadline:
                    break
                time.sleep(0.2)
            assert status == 200 and body["features"][0]["properties"]["text"] == "Berlin, Germany"
        finally:
            server.stop()
    finally:
        gw.stop()


class SilentService:
    """Completes the HTTP/2 handshake on loopback, then never answers a call: a service that hangs."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.addr = f"127.0.0.1:{self.sock.getsockname()[1]}"
        self.conns = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    @staticmethod
    def _serve(conn):
        h2c = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
        h2c.initiate_connection()
        try:
            conn.sendall(h2c.data_to_send())
            while data := conn.recv(65536):
                h2c.receive_data(data)  # settings and pings are acknowledged; requests are ignored
                conn.sendall(h2c.data_to_send())
        except (OSError, h2.exceptions.ProtocolError):
            pass

    def stop(self):
        self.sock.close()
        for conn in self.conns:
            conn.close()


def test_deadline_is_504():
    silent = SilentService()
    gw = Gateway(silent.addr, "--timeout", "0.5")
    try:
        for path in ("/v1/search?q=berlin", "/v1/autocomplete?q=berl", "/v1/chargers?bbox=0,0,1,1"):
            status, _, body = gw.get(path)
            assert (status, body["error"]["code"]) == (504, "DEADLINE_EXCEEDED"), path
            assert "0.5 s" in body["error"]["message"]
        status, _, body = gw.get("/healthz")
        assert status == 503 and body["error"]["code"] == "DEADLINE_EXCEEDED"
        assert len(silent.conns) == 1  # every call went over the one connection
    finally:
        gw.stop()
        silent.stop()


HEALTH_PROTO = """syntax = "proto3";
package grpc.health.v1;
message HealthCheckRequest { string service = 1; }
message HealthCheckResponse {
  enum ServingStatus { UNKNOWN = 0; SERVING = 1; NOT_SERVING = 2; SERVICE_UNKNOWN = 3; }
  ServingStatus status = 1;
}
service Health { rpc Check(HealthCheckRequest) returns (HealthCheckResponse); }
"""


def _stubs(directory, with_health):
    protos = directory / "proto"
    protos.mkdir()
    shutil.copy(PROTO_DIR / "mirta_search.proto", protos)
    if with_health:
        (protos / "health.proto").write_text(HEALTH_PROTO)
    out = directory / "stubs"
    out.mkdir()
    subprocess.run(["protoc", f"-I{protos}", f"--python_out={out}", *map(str, protos.glob("*.proto"))], check=True)
    return out


def test_healthz_probes_the_service_without_the_health_protocol(tmp_path, service):
    gw = Gateway(service.addr, stubs=_stubs(tmp_path, with_health=False))
    try:
        assert gw.get("/healthz") == (200, "application/json",
                                      {"status": "SERVING", "service": service.addr, "check": "probe"})
    finally:
        gw.stop()


class FakeHealthService:
    """A gRPC server on loopback that offers only grpc.health.v1.Health/Check, answering the
    given serving status (1 SERVING, 2 NOT_SERVING)."""

    def __init__(self, status):
        import grpc
        from concurrent.futures import ThreadPoolExecutor

        def check(request, context):
            self.requests.append(request)
            return b"\x08" + bytes([status])  # HealthCheckResponse{status}

        self.requests = []
        self.server = grpc.server(ThreadPoolExecutor(max_workers=2))
        self.server.add_generic_rpc_handlers([grpc.method_handlers_generic_handler(
            "grpc.health.v1.Health", {"Check": grpc.unary_unary_rpc_method_handler(check)})])
        self.addr = f"127.0.0.1:{self.server.add_insecure_port('127.0.0.1:0')}"
        self.server.start()

    def stop(self):
        self.server.stop(grace=None)


@pytest.mark.parametrize("status, expected", [
    (1, (200, {"status": "SERVING", "check": "health"})),
    (2, (503, {"error": {"code": "NOT_SERVING"}})),
])
def test_healthz_reports_what_the_health_protocol_says(tmp_path, status, expected):
    fake = FakeHealthService(status)
    gw = Gateway(fake.addr, stubs=_stubs(tmp_path, with_health=True))
    try:
        got_status, _, body = gw.get("/healthz")
        assert got_status == expected[0]
        if got_status == 200:
            assert body == {**expected[1], "service": fake.addr}
        else:
            assert body["error"]["code"] == "NOT_SERVING" and fake.addr in body["error"]["message"]
        assert fake.requests == [b""]  # the whole server's health: service name ""
    finally:
        gw.stop()
        fake.stop()


def test_healthz_uses_the_health_protocol_when_it_is_defined(tmp_path, service):
    import grpc
    gw = Gateway(service.addr, stubs=_stubs(tmp_path, with_health=True))
    try:
        status, _, body = gw.get("/healthz")
        assert (status, body["status"]) == (200, "SERVING")
        with service.channel() as channel:
            try:
                channel.unary_unary("/grpc.health.v1.Health/Check")(b"", timeout=10)
                offered = True
            except grpc.RpcError as e:
                assert e.code() == grpc.StatusCode.UNIMPLEMENTED
                offered = False
        # A service without the health service answers UNIMPLEMENTED, and the gateway probes instead.
        assert body["check"] == ("health" if offered else "probe")
    finally:
        gw.stop()


def test_messages_generated_at_start_up_when_no_stubs_are_given(service):
    gw = Gateway(service.addr, stubs=None)
    try:
        status, _, body = search(gw, q="munich")
        assert status == 200 and body["features"][0]["properties"]["id"] == "4"
    finally:
        gw.stop()


ACCESS = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO mirta_gateway: request method=(\S+) "
                    r"path=(\S+) status=(\d+) duration_ms=(\d+\.\d)$")


def test_one_access_log_line_per_request(gateway):
    marker = f"q=log{time.time_ns()}"
    for path, method in ((f"/v1/search?{marker}", "GET"), (f"/v1/search?{marker}x&limit=z", "GET"),
                         (f"/nowhere?{marker}", "POST")):
        gateway.get(path, method=method)
    deadline = time.time() + 10
    while time.time() < deadline:
        seen = [ACCESS.match(line.rstrip("\n")) for line in list(gateway.lines) if marker in line]
        if len(seen) == 3:
            break
        time.sleep(0.05)
    assert all(seen) and [(m[1], m[2], m[3]) for m in seen] == [
        ("GET", f"/v1/search?{marker}", "200"), ("GET", f"/v1/search?{marker}x&limit=z", "400"),
        ("POST", f"/nowhere?{marker}", "404")]


def test_page_and_leaflet_are_served_by_the_gateway(service):
    gw = Gateway(service.addr, "--tile-url", "http://127.0.0.1:1/{z}/{x}/{y}.png", "--tile-attribution", "local")
    try:
        status, ctype, page = gw.fetch("/")
        assert (status, ctype) == (200, "text/html")
        for asset in re.findall(rb'(?:src|href)="(/[^"]+)"', page):
            status, ctype, body = gw.fetch(asset.decode())
            assert status == 200 and body, asset
            assert ctype in ("text/css", "application/javascript", "text/javascript"), asset
        assert b"/leaflet/leaflet.js" in page
        assert gw.get("/explorer/config.json")[2] == {"tile_url": "http://127.0.0.1:1/{z}/{x}/{y}.png",
                                                      "tile_attribution": "local"}
    finally:
        gw.stop()


def test_places_are_the_documents_positions(service, fixture_data):
    docs = fixture_data[0].parent.parent / "docs.jsonl"
    gw = Gateway(service.addr, "--places", str(docs))
    try:
        status, ctype, body = gw.get("/v1/places")
        assert (status, ctype) == (200, "application/geo+json")
        assert body["geometry"] == {"type": "MultiPoint", "coordinates": [
            [round(d["lon"], 4), round(d["lat"], 4)] for d in FIXTURE_DOCS]}
    finally:
        gw.stop()


@pytest.mark.parametrize("args, message", [
    (["--places", "/nonexistent/docs.jsonl"], "Error: cannot read the places file /nonexistent/docs.jsonl"),
    (["--stubs", "/nonexistent"], "Error: /nonexistent/mirta_search_pb2.py not found"),
])
def test_start_up_failures_exit_with_1(args, message):
    done = subprocess.run(["/usr/bin/python3", str(GATEWAY), "--listen", f"127.0.0.1:{free_port()}", *args],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1 and done.stderr.startswith(message), done.stderr


def test_busy_port_exits_with_1(gateway):
    done = subprocess.run(["/usr/bin/python3", str(GATEWAY), "--listen", f"127.0.0.1:{gateway.port}"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1 and f"Error: cannot listen on 127.0.0.1:{gateway.port}" in done.stderr
