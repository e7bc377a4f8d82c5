"""SearchLocations end to end: the real binary, a grpcio client and small index files
written here. Files are changed between calls where useful: nothing is cached."""
import math
import os
import threading

import grpc
import pytest

import search_index as si
from conftest import Server, pb2, unary, write_minimal_data


def search(server, query, **fields):
    m = pb2()
    with server.channel() as ch:
        return unary(ch, "SearchLocations", m.SearchLocationsRequest(query=query, **fields),
                     m.SearchLocationsResponse)


def search_error(server, query, **fields):
    with pytest.raises(grpc.RpcError) as err:
        search(server, query, **fields)
    return err.value.code(), err.value.details()


def start(tmp_path, docs, postings=None):
    manifest = si.write_index(tmp_path, docs, postings)
    _, overlay = write_minimal_data(tmp_path / "overlay")
    return Server(manifest, overlay)


@pytest.fixture
def overlay_dir(tmp_path):
    (tmp_path / "overlay").mkdir()


DOCS = [
    {"id": 100, "lat": 52.52, "lon": 13.405, "attr1": 1, "attr2": 2, "attr3": 65535, "text": "Main Street"},
    {"id": 101, "lat": 48.1, "lon": 11.6, "attr1": 255, "attr2": 0, "attr3": 65534,
     "text": "Main Street, Old Town, a long description of the place"},
    {"id": 102, "lat": 0.1, "lon": 0.2, "attr1": 3, "attr2": 4, "attr3": 5, "text": "Street Main"},
    {"id": 103, "lat": 0.1, "lon": 0.2, "text": "Main Street"},
    {"id": 104, "lat": 0.1, "lon": 0.2, "text": "Rue de la Paix 75002 Paris"},
    {"id": 105, "lat": 0.1, "lon": 0.2, "text": "Straße des 17. Juni, Berlin"},
]


@pytest.fixture
def server(tmp_path, overlay_dir):
    s = start(tmp_path, DOCS)
    yield s
    s.stop()


def test_hits_scores_and_conversion(server):
    hits = search(server, "main street", limit=10).hits
    assert [h.id for h in hits] == [100, 103, 101, 102]  # 100 and 103 tie: document order
    h = hits[0]
    assert (h.attr1, h.attr2, h.attr3, h.text) == (1, 2, -1, "Main Street")
    assert h.score == 17 - 11 / 180
    assert h.latitude == si.f32(52.52) and h.longitude == si.f32(13.405)
    assert (hits[2].attr1, hits[2].attr3) == (255, 65534)
    for hit, (n, expected) in zip(hits, si.rank(DOCS, "main street", 10)):
        assert hit.id == DOCS[n]["id"] and hit.score == expected
    assert [h.text for h in search(server, "STRASSE des 17", limit=5).hits] == []
    assert [h.text for h in search(server, "STRAẞE des 17", limit=5).hits] == ["Straße des 17. Juni, Berlin"]


@pytest.mark.parametrize("query", ["a", "  a  ", "\u00e9", "\u3000x\u3000", "\u00a0\u00a0", "", " - "])
def test_short_queries_are_invalid(server, query):
    assert search_error(server, query) == (grpc.StatusCode.INVALID_ARGUMENT,
                                           "query must be at least 2 characters")


@pytest.mark.parametrize("query", ["a b", "1 2 3", "--", "a-b-c"])
def test_queries_without_tokens_have_no_hits(server, query):
    assert list(search(server, query).hits) == []


@pytest.mark.parametrize("limit,expected", [(0, 1), (-7, 1), (1, 1), (3, 3), (500, 4)])
def test_limit_is_clamped(server, limit, expected):
    assert len(search(server, "main street", limit=limit).hits) == expected


def test_radius_zero_or_nan_is_no_bias(server):
    plain = [(h.id, h.score) for h in search(server, "main street", limit=10).hits]
    for radius in (0.0, -1.0, math.nan):
        got = search(server, "main street", limit=10, near_latitude=0.1, near_longitude=0.2,
                     near_radius_m=radius).hits
        assert [(h.id, h.score) for h in got] == plain
    biased = search(server, "main street", limit=10, near_latitude=0.1, near_longitude=0.2,
                    near_radius_m=1000).hits
    assert [h.id for h in biased] == [103, 100, 101, 102]
    expected = si.rank(DOCS, "main street", 10, (0.1, 0.2, 1000.0))
    assert [(h.id, h.score) for h in biased] == [(DOCS[n]["id"], s) for n, s in expected]


def test_index_files_are_built_once_and_reused(server, tmp_path):
    buckets = tmp_path / si.BUCKET_DIR
    idx = si.bucket_path(buckets, si.bucket_of("main"), "idx")
    assert not idx.exists()
    search(server, "main street")
    assert idx.exists()
    assert oct(idx.stat().st_mode & 0o777) == oct(0o666 & ~current_umask())
    assert not [p for p in os.listdir(buckets) if ".tmp" in p]
    # A hand-written empty index hides the token from then on.
    idx.write_bytes(b"")
    assert list(search(server, "main street").hits) == []


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_absent_token_or_empty_intersection_needs_no_docs(tmp_path, overlay_dir):
    s = start(tmp_path, DOCS)
    try:
        (tmp_path / "docs.bin").unlink()
        (tmp_path / "text.bin").unlink()
        assert list(search(s, "main nowhere").hits) == []
        assert list(search(s, "paris berlin").hits) == []
        code, details = search_error(s, "paris")
        assert (code, details) == (grpc.StatusCode.INTERNAL,
                                   "search failed: No such file or directory (os error 2)")
    finally:
        s.stop()


def test_missing_bucket_file_names_its_path(tmp_path, overlay_dir):
    s = start(tmp_path, DOCS)
    try:
        buckets = tmp_path / si.BUCKET_DIR
        b = si.bucket_of("paris")
        si.bucket_path(buckets, b, "bin").unlink()
        code, details = search_error(s, "paris")
        assert code == grpc.StatusCode.INTERNAL
        assert details == f"search failed: open {si.bucket_path(buckets, b, 'bin')}"
        assert not si.bucket_path(buckets, b, "idx").exists()
    finally:
        s.stop()


# Damaged files: every failure reaches the client as INTERNAL with the outermost message.
SHORT = "search failed: failed to fill whole buffer"


def damage_posting_beyond_docs(root):
    si.write_buckets(root / si.BUCKET_DIR, {"paris": [4, 60]}, all_buckets=False)


def damage_postings_cut_short(root):
    path = si.bucket_path(root / si.BUCKET_DIR, si.bucket_of("paris"), "bin")
    path.write_bytes(si.bin_entry("paris", [4], count=3))


def damage_huge_count(root):
    path = si.bucket_path(root / si.BUCKET_DIR, si.bucket_of("paris"), "bin")
    path.write_bytes(si.bin_entry("paris", [4], count=4_000_000_000))


def damage_index_inside_key(root):
    path = si.bucket_path(root / si.BUCKET_DIR, si.bucket_of("paris"), "idx")
    path.write_bytes(b"\x05\x00par")


def damage_text_beyond_end(root):
    docs = [dict(d) for d in DOCS]
    si.write_docs(root, docs)
    text = root / "text.bin"
    text.write_bytes(text.read_bytes()[:-3])


def damage_huge_text_length(root):
    record = si.doc_record(DOCS[4], 0, 4_000_000_000)
    raw = bytearray((root / "docs.bin").read_bytes())
    raw[4 * 28:5 * 28] = record
    (root / "docs.bin").write_bytes(bytes(raw))


def damage_docs_is_directory(root):
    (root / "docs.bin").unlink()
    (root / "docs.bin").mkdir()


@pytest.mark.parametrize("damage,details", [
    (damage_posting_beyond_docs, SHORT),
    (damage_postings_cut_short, SHORT),
    (damage_huge_count, SHORT),
    (damage_index_inside_key, SHORT),
    (damage_huge_text_length, SHORT),
    (damage_docs_is_directory, None),
])
def test_damaged_files_fail_the_request(tmp_path, overlay_dir, damage, details):
    s = start(tmp_path, DOCS)
    try:
        damage(tmp_path)
        code, got = search_error(s, "paris")
        assert code == grpc.StatusCode.INTERNAL
        if details is None:
            assert got.startswith("search failed: ") and "(os error " in got
        else:
            assert got == details
        # The service stays up and keeps answering from the files left intact.
        if damage is not damage_docs_is_directory:
            assert [h.id for h in search(s, "main street").hits] == [100]
    finally:
        s.stop()


def test_text_cut_short_fails(tmp_path, overlay_dir):
    s = start(tmp_path, DOCS)
    try:
        text = tmp_path / "text.bin"
        text.write_bytes(text.read_bytes()[:-3])
        assert search_error(s, "berlin") == (grpc.StatusCode.INTERNAL, SHORT)
    finally:
        s.stop()


def test_invalid_utf8_text_is_replaced(tmp_path, overlay_dir):
    docs = [{"id": 1, "text": b"Caf\xff Royal"}, {"id": 2, "text": b"Royal \xed\xa0\x80 Road"}]
    s = start(tmp_path, docs, {"royal": [0, 1]})
    try:
        hits = search(s, "royal", limit=5).hits
        texts = {h.id: h.text for h in hits}
        assert texts == {1: "Caf\ufffd Royal", 2: "Royal \ufffd\ufffd\ufffd Road"}
        # The replacement counts as one character in the length penalty.
        assert {h.id: h.score for h in hits}[1] == 1 + 10 + 5 - 10 / 180
    finally:
        s.stop()


def test_concurrent_first_lookups_of_one_bucket(tmp_path, overlay_dir):
    # A large bucket so that its index build overlaps with the other requests. The filler
    # keys need not hash to this bucket: the service never checks that.
    docs = [{"id": i, "text": f"Target w{i}"} for i in range(20)]
    bucket = si.bucket_of("target")
    filler = [f"k{i}" for i in range(40000)]
    bin_bytes = b"".join(si.bin_entry(k, [0]) for k in filler) + si.bin_entry("target", list(range(20)))
    for round_no in range(3):
        root = tmp_path / f"r{round_no}"
        root.mkdir()
        (root / "overlay").mkdir()
        s = start(root, docs, {})
        si.bucket_path(root / si.BUCKET_DIR, bucket, "bin").write_bytes(bin_bytes)
        try:
            results, errors = [], []
            barrier = threading.Barrier(8)

            def worker():
                try:
                    barrier.wait()
                    results.append([h.id for h in search(s, "target", limit=100).hits])
                except Exception as e:  # collected and asserted below
                    errors.append(e)

            threads = [threading.Thread(target=worker) for _ in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            assert errors == []
            assert results == [list(range(20))] * 8
            idx = si.bucket_path(root / si.BUCKET_DIR, bucket, "idx")
            assert idx.stat().st_size == sum(10 + len(k) for k in filler + ["target"])
            assert not [p for p in os.listdir(root / si.BUCKET_DIR) if ".tmp" in p]
        finally:
            s.stop()
