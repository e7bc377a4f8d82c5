"""One corpus indexed with the narrow docs record and with the wide one (64-bit text
offsets, which mirta-index writes once the texts pass 4 GiB, here forced by
MIRTA_INDEX_WIDE_DOCS=1): the files differ only where the record does, and every method
that reads documents answers alike, bit for bit, on both, the token dictionary built by
the service included. A service that knows only the narrow record refuses the wide index
at start, and a served index swapped for one of the other record fails instead of being
misread."""
import json
import os
import random
import shutil
import subprocess
from pathlib import Path

import grpc
import pytest

import geo_model as gm
from conftest import Server, index_bin, pb2, run_bin, unary, write_minimal_data
from test_search_differential import (EDGE_QUERIES, hit_rows, make_dense_text, make_docs, make_query,
                                      serve_once_dictionary_built)

SEED = 20261221
BUCKETS = "core-search-lexical-buckets"
DICTIONARY = Path(BUCKETS) / "core-search-token-dictionary.bin"
POSITIONS = Path(BUCKETS) / "core-search-word-positions.bin"
NARROW, WIDE = 28, 32


def build(root, name, wide):
    env = dict(os.environ)
    env.pop("MIRTA_INDEX_WIDE_DOCS", None)
    if wide:
        env["MIRTA_INDEX_WIDE_DOCS"] = "1"
    built = subprocess.run([index_bin(), "--input", str(root / "docs.jsonl"), "--output", str(root / name)],
                           capture_output=True, timeout=120, env=env)
    assert built.returncode == 0, built.stderr
    return root / name


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    rng = random.Random(SEED)
    root = tmp_path_factory.mktemp("wide_docs")
    docs = make_docs(rng, 40000)
    # Half of few words, so that rankings through the dictionary and filters on many
    # candidates come into play.
    for d in docs[::2]:
        d["text"] = make_dense_text(rng)
    (root / "docs.jsonl").write_text("\n".join(json.dumps(d, ensure_ascii=False) for d in docs) + "\n",
                                     encoding="utf-8")
    narrow = build(root, "narrow", wide=False)
    wide = build(root, "wide", wide=True)
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    servers = {"narrow": Server(narrow / "core-search-manifest.json", overlay),
               "wide": Server(wide / "core-search-manifest.json", overlay)}
    yield rng, docs, root, servers
    for server in servers.values():
        server.stop()


@pytest.fixture(scope="module")
def wide_backfilled(corpus):
    """The wide index without dictionary and word positions, served with the background
    build on, once it finished: it wrote mirta-index's bytes."""
    _, _, root, _ = corpus
    shutil.copytree(root / "wide", root / "wide-backfilled")
    for name in (DICTIONARY, POSITIONS):
        (root / "wide-backfilled" / name).unlink()
    server = serve_once_dictionary_built(root / "wide-backfilled", root / "overlay" / "chargers.json")
    for name in (DICTIONARY, POSITIONS):
        assert (root / "wide-backfilled" / name).read_bytes() == (root / "wide" / name).read_bytes(), name
    yield server
    server.stop()


def test_the_files_differ_only_where_the_record_does(corpus):
    _, docs, root, _ = corpus
    narrow, wide = root / "narrow", root / "wide"
    manifest = json.loads((wide / "core-search-manifest.json").read_text())
    assert (manifest["schema_version"], manifest["docs_format"], manifest["docs_file"], manifest["text_file"],
            manifest["wide_text_file"]) == (2, "search-doc-32-le", "core-search-docs-wide.bin", None,
                                            "core-search-text.bin")
    assert json.loads((narrow / "core-search-manifest.json").read_text())["docs_format"] == "search-doc-28-le"
    assert not (wide / "core-search-docs.bin").exists()
    records = (narrow / "core-search-docs.bin").read_bytes()
    wide_records = (wide / "core-search-docs-wide.bin").read_bytes()
    assert (len(records), len(wide_records)) == (NARROW * len(docs), WIDE * len(docs))
    for n in range(len(docs)):
        assert wide_records[WIDE * n:WIDE * n + NARROW] == records[NARROW * n:NARROW * (n + 1)], n
        assert wide_records[WIDE * n + NARROW:WIDE * (n + 1)] == bytes(4), n  # texts start below 4 GiB
    assert (wide / "core-search-text.bin").read_bytes() == (narrow / "core-search-text.bin").read_bytes()
    for path in sorted((narrow / BUCKETS).iterdir()):
        if path.name.startswith("core-search-lexical-b"):
            assert (wide / BUCKETS / path.name).read_bytes() == path.read_bytes(), path.name


def near_box(rng):
    """A box among the documents (which lie within 47..55 N, 6..15 E)."""
    west, south = rng.uniform(5, 14), rng.uniform(46, 54)
    return (west, south, west + rng.uniform(0.2, 4), south + rng.uniform(0.2, 3))


def requests(rng, docs):
    m = pb2()
    out = []
    for i in range(300):
        fields = {}
        if i % 3 == 1:
            near = rng.choice(docs)
            fields = dict(near_latitude=near["lat"], near_longitude=near["lon"],
                          near_radius_m=rng.choice([50.0, 5000.0, 500000.0]))
        elif i % 3 == 2:
            attr1, attr3, box = [], [], None
            if rng.random() < 0.5:
                attr1 = rng.sample(range(256), rng.randint(1, 40))
            if rng.random() < 0.4:
                attr3 = [-1] + rng.sample(range(65535), 3)
            if rng.random() < 0.4 or not (attr1 or attr3):
                box = near_box(rng)
            fields = gm.filter_fields(m, attr1, attr3, box)
        query = rng.choice(EDGE_QUERIES) if i % 4 == 0 else make_query(rng, docs)
        out.append(m.SearchLocationsRequest(query=query, limit=rng.choice([1, 5, 10, 100]),
                                            fuzzy=rng.random() < 0.1, **fields))
    return out


@pytest.mark.parametrize("served", ["as built", "dictionary built by the service"])
def test_search_and_autocomplete_answer_alike(corpus, served, request):
    rng, docs, _, servers = corpus
    wide = servers["wide"] if served == "as built" else request.getfixturevalue("wide_backfilled")
    m = pb2()
    with_hits = 0
    with servers["narrow"].channel() as nc, wide.channel() as wc:
        for r in requests(rng, docs):
            for method in ("SearchLocations", "AutocompleteLocations"):
                typed = r.query[:len(r.query) - rng.randrange(4)]
                if method == "AutocompleteLocations" and len(typed.strip()) >= 2:
                    r.query = typed  # mid-word, as while typing
                want = unary(nc, method, r, m.SearchLocationsResponse)
                got = unary(wc, method, r, m.SearchLocationsResponse)
                assert (hit_rows(got.hits), got.corrected_query) == (hit_rows(want.hits), want.corrected_query), \
                    (method, r)
                with_hits += bool(want.hits)
    assert with_hits > 300


def test_reverse_answers_alike(corpus):
    rng, docs, _, servers = corpus
    m = pb2()
    with_hits = 0
    with servers["narrow"].channel() as nc, servers["wide"].channel() as wc:
        for i in range(200):
            d = rng.choice(docs)
            fields = {}
            if i % 2:
                fields = gm.filter_fields(m, rng.sample(range(256), rng.randint(1, 64)), [],
                                          near_box(rng) if i % 4 == 1 else None)
            r = m.ReverseLocationsRequest(latitude=d["lat"], longitude=d["lon"],
                                          radius_m=rng.choice([100.0, 20000.0, 2e6]),
                                          limit=rng.choice([1, 10, 100]), **fields)
            want = unary(nc, "ReverseLocations", r, m.ReverseLocationsResponse).hits
            got = unary(wc, "ReverseLocations", r, m.ReverseLocationsResponse).hits
            assert [(hit_rows([h.hit]), h.distance_m) for h in got] == \
                [(hit_rows([h.hit]), h.distance_m) for h in want], r
            with_hits += bool(want)
    assert with_hits > 100


def test_a_service_that_knows_only_the_narrow_record_refuses_the_wide_index(corpus, tmp_path):
    """Such a service reads no docs_format: the wide manifest without it is what it sees."""
    _, _, root, _ = corpus
    manifest = json.loads((root / "wide" / "core-search-manifest.json").read_text())
    del manifest["docs_format"]
    (tmp_path / "m.json").write_text(json.dumps(manifest))
    _, overlay = write_minimal_data(tmp_path)
    r = run_bin(["--search-manifest", str(tmp_path / "m.json"), "--charger-overlay", str(overlay)])
    assert (r.returncode, r.stderr) == (1, b"Error: search manifest missing text_file\n")


def test_an_unknown_docs_format_is_refused_at_start(corpus, tmp_path):
    _, _, root, _ = corpus
    manifest = json.loads((root / "narrow" / "core-search-manifest.json").read_text())
    manifest["docs_format"] = "search-doc-40-le"
    (tmp_path / "m.json").write_text(json.dumps(manifest))
    _, overlay = write_minimal_data(tmp_path)
    r = run_bin(["--search-manifest", str(tmp_path / "m.json"), "--charger-overlay", str(overlay)])
    assert (r.returncode, r.stderr) == \
        (1, b"Error: search manifest names an unknown docs_format: search-doc-40-le\n")


@pytest.mark.parametrize("first, then", [("narrow", "wide"), ("wide", "narrow")])
def test_an_index_swapped_for_the_other_record_fails_until_swapped_back(corpus, tmp_path, first, then):
    _, _, root, _ = corpus
    shutil.copytree(root / first, tmp_path / "index")
    shutil.copytree(root / then, tmp_path / "other")
    server = Server(tmp_path / "index" / "core-search-manifest.json", root / "overlay" / "chargers.json")
    m = pb2()
    r = m.SearchLocationsRequest(query="main street", limit=10)
    try:
        with server.channel() as ch:
            before = unary(ch, "SearchLocations", r, m.SearchLocationsResponse).hits
            assert before
            os.rename(tmp_path / "index", tmp_path / "first")
            os.rename(tmp_path / "other", tmp_path / "index")
            with pytest.raises(grpc.RpcError) as failure:
                unary(ch, "SearchLocations", r, m.SearchLocationsResponse)
            assert "No such file or directory" in failure.value.details()
            os.rename(tmp_path / "index", tmp_path / "other")
            os.rename(tmp_path / "first", tmp_path / "index")
            assert hit_rows(unary(ch, "SearchLocations", r, m.SearchLocationsResponse).hits) == hit_rows(before)
    finally:
        server.stop()
