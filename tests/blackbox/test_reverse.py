"""ReverseLocations against a brute-force scan of every document: random points (the
poles, the antimeridian, empty oceans among them), radii from 1 m to 20,000 km, limits
and filters; the nearest first with their distances, ties in document order. And the
defaults, the INVALID_ARGUMENT answers and an index built without the spatial index."""
import json
import random
import shutil
import subprocess

import grpc
import pytest

import geo_model as gm
import search_index as si
from conftest import SOURCE_DIR, Server, pb2, unary, write_minimal_data
from test_autocomplete import build_index

SEED = 20261219


def make_docs(rng, n):
    docs = []
    for i in range(n):
        r = rng.random()
        if r < 0.1:
            lat, lon = rng.uniform(88, 90), rng.uniform(-180, 180)
        elif r < 0.15:
            lat, lon = -90.0, rng.uniform(-180, 180)
        elif r < 0.3:
            lat, lon = rng.uniform(-20, 20), rng.choice([rng.uniform(179, 180), rng.uniform(-180, -179)])
        elif r < 0.4:  # a town with shared positions: equal distances
            lat, lon = 52.52 + rng.randrange(5) * 0.001, 13.40 + rng.randrange(5) * 0.001
        else:  # land in the north-west quarter only: the south Pacific stays empty
            lat, lon = rng.uniform(0, 70), rng.uniform(-130, 40)
        docs.append({"id": 7000 + i, "lat": lat, "lon": lon, "attr1": rng.randrange(4),
                     "attr3": rng.choice([65535, rng.randrange(6)]), "text": f"place {i} " + rng.choice(
                         ["berlin", "rue", "main street", "οδος"])})
    return docs


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    rng = random.Random(SEED)
    root = tmp_path_factory.mktemp("reverse")
    docs = make_docs(rng, 12000)
    manifest = build_index(root, docs)
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    server = Server(manifest, overlay)
    yield rng, docs, server, root
    server.stop()


def brute_force(docs, lat, lon, radius, limit, attr1=(), attr3=(), box=None):
    found = []
    for n, d in enumerate(docs):
        if not gm.qualifies(d, attr1, attr3, box):
            continue
        dist = gm.distance_m(lat, lon, si.f32(d["lat"]), si.f32(d["lon"]))
        if dist <= radius:
            found.append((dist, n))
    found.sort()
    return found[:limit]


def reverse(ch, **fields):
    m = pb2()
    return unary(ch, "ReverseLocations", m.ReverseLocationsRequest(**fields), m.ReverseLocationsResponse).hits


def test_nearest_match_a_brute_force_scan(corpus):
    rng, docs, server, _ = corpus
    m = pb2()
    fixed = [(90.0, 0.0), (-90.0, 0.0), (0.0, 180.0), (0.0, -180.0), (-45.0, -140.0), (52.521, 13.401),
             (89.99, -179.99)]
    with_hits = 0
    with server.channel() as ch:
        for i in range(400):
            if i < len(fixed):
                lat, lon = fixed[i]
            elif i % 5 == 0:
                lat, lon = rng.uniform(-90, 90), rng.uniform(-180, 180)
            else:
                d = rng.choice(docs)
                lat = max(-90.0, min(90.0, d["lat"] + rng.uniform(-0.02, 0.02)))
                lon = max(-180.0, min(180.0, d["lon"] + rng.uniform(-0.02, 0.02)))
            radius = rng.choice([1.0, 50.0, 1000.0, 25000.0, 500000.0, 5e6, 2e7])
            limit = rng.choice([1, 3, 10, 100])
            attr1, attr3, box = [], [], None
            if i % 3 == 0:
                attr1 = rng.sample(range(5), rng.randint(1, 3)) if rng.random() < 0.5 else []
                attr3 = rng.sample([-1, 0, 1, 2, 3], rng.randint(1, 3)) if rng.random() < 0.5 else []
                box = gm.random_box(rng) if rng.random() < 0.5 else None
            got = reverse(ch, latitude=lat, longitude=lon, radius_m=radius, limit=limit,
                          **gm.filter_fields(m, attr1, attr3, box))
            want = brute_force(docs, lat, lon, radius, limit, attr1, attr3, box)
            assert [(h.hit.id, h.distance_m) for h in got] == [(docs[n]["id"], dist) for dist, n in want], \
                f"point {i}: {lat},{lon} radius {radius} limit {limit} attr1 {attr1} attr3 {attr3} box {box}"
            for h, (_, n) in zip(got, want):
                d = docs[n]
                assert (h.hit.text, h.hit.score, h.hit.attr1) == (d["text"], 0.0, d["attr1"])
                assert h.hit.attr3 == (-1 if d["attr3"] == 65535 else d["attr3"])
                assert (h.hit.latitude, h.hit.longitude) == (si.f32(d["lat"]), si.f32(d["lon"]))
            with_hits += bool(want)
    assert with_hits > 150


def test_defaults_are_1000_metres_and_10_hits(corpus):
    _, docs, server, _ = corpus
    with server.channel() as ch:
        got = reverse(ch, latitude=52.52, longitude=13.40)
        want = brute_force(docs, 52.52, 13.40, 1000.0, 10)
        assert len(want) == 10 and [h.hit.id for h in got] == [docs[n]["id"] for _, n in want]
        # Limits are clamped to 1..100.
        assert len(reverse(ch, latitude=52.52, longitude=13.40, radius_m=2e7, limit=-5)) == 1
        assert len(reverse(ch, latitude=52.52, longitude=13.40, radius_m=2e7, limit=1000)) == 100


@pytest.mark.parametrize("fields, message", [
    (dict(latitude=float("nan")), "latitude must be a finite number between -90 and 90"),
    (dict(latitude=90.5), "latitude must be a finite number between -90 and 90"),
    (dict(longitude=float("-inf")), "longitude must be a finite number between -180 and 180"),
    (dict(longitude=180.01), "longitude must be a finite number between -180 and 180"),
    (dict(radius_m=-1.0), "radius_m must be above 0 and at most 20000000 metres"),
    (dict(radius_m=20000000.5), "radius_m must be above 0 and at most 20000000 metres"),
    (dict(radius_m=float("nan")), "radius_m must be above 0 and at most 20000000 metres"),
    (dict(attr3_in=list(range(65))), "attr3_in holds more than 64 values"),
])
def test_invalid_requests_are_refused(corpus, fields, message):
    _, _, server, _ = corpus
    with server.channel() as ch, pytest.raises(grpc.RpcError) as failure:
        reverse(ch, **fields)
    assert failure.value.code() == grpc.StatusCode.INVALID_ARGUMENT
    assert failure.value.details() == message


def test_an_index_without_the_spatial_index_fails_precondition(corpus, tmp_path):
    _, _, _, root = corpus
    shutil.copytree(root / "index", tmp_path / "index")
    (tmp_path / "index" / "core-search-lexical-buckets" / "core-search-spatial-index.bin").unlink()
    server = Server(tmp_path / "index" / "core-search-manifest.json", root / "overlay" / "chargers.json")
    try:
        with server.channel() as ch, pytest.raises(grpc.RpcError) as failure:
            reverse(ch, latitude=52.52, longitude=13.4)
        assert failure.value.code() == grpc.StatusCode.FAILED_PRECONDITION
        assert failure.value.details() == \
            "the index has no spatial index for reverse lookup; rebuild it with `mirta-index`"
    finally:
        server.stop()


def test_a_spatial_index_from_another_build_fails(corpus, tmp_path):
    _, docs, _, root = corpus
    (tmp_path / "other").mkdir()
    other = build_index(tmp_path / "other", docs[:100])
    shutil.copytree(root / "index", tmp_path / "index")
    name = "core-search-lexical-buckets/core-search-spatial-index.bin"
    shutil.copy(other.parent / name, tmp_path / "index" / name)
    server = Server(tmp_path / "index" / "core-search-manifest.json", root / "overlay" / "chargers.json")
    try:
        with server.channel() as ch, pytest.raises(grpc.RpcError) as failure:
            reverse(ch, latitude=52.52, longitude=13.4)
        assert failure.value.code() == grpc.StatusCode.INTERNAL
        assert "spatial index does not belong to these index files" in failure.value.details()
    finally:
        server.stop()


def mirta_query(*args):
    return subprocess.run(["/usr/bin/python3", str(SOURCE_DIR / "tools" / "mirta-query" / "mirta-query"), *args],
                          capture_output=True, text=True, timeout=60)


def test_mirta_query_reverse(corpus):
    """Negative coordinates and box bounds pass as values, not options; the JSON holds
    the service's answer and the table one row per place."""
    _, docs, server, _ = corpus
    done = mirta_query("--addr", server.addr, "reverse", "-19.5", "-179.6", "--radius", "300000", "--limit", "5",
                       "--bbox", "170,-30,-170,0", "--attr3", "-1,0,1,2", "--json")
    assert done.returncode == 0, done.stderr
    with server.channel() as ch:
        m = pb2()
        want = reverse(ch, latitude=-19.5, longitude=-179.6, radius_m=300000.0, limit=5, attr3_in=[-1, 0, 1, 2],
                       within=m.BoundingBox(west=170, south=-30, east=-170, north=0))
    assert want
    assert [(h["id"], h["distance_m"]) for h in json.loads(done.stdout)["hits"]] == \
        [(h.hit.id, h.distance_m) for h in want]
    table = mirta_query("--addr", server.addr, "reverse", "52.52", "13.40")
    assert table.returncode == 0, table.stderr
    assert table.stdout.rstrip().endswith("10 places") and "distance_m" in table.stdout
    bad = mirta_query("--addr", server.addr, "reverse", "95", "0")
    assert bad.returncode == 1 and "latitude must be a finite number between -90 and 90" in bad.stderr
