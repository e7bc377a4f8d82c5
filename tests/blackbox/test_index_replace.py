"""Index files replaced under a running service: files and whole index directories
swapped in by rename are seen by the next request, and a file cut short in place
gives an error status, never a crash. Every replacement happens after a request has
used the old files, so whatever the service keeps between requests is exercised."""
import os

import grpc
import pytest

import search_index as si
from conftest import Server, pb2, unary, write_minimal_data

SHORT = "search failed: failed to fill whole buffer"

OLD = [
    {"id": 1, "lat": 1.0, "lon": 2.0, "text": "Rue de la Paix Paris"},
    {"id": 2, "lat": 3.0, "lon": 4.0, "text": "Main Street Springfield"},
]
# The same postings (document numbers and tokens) over other records and texts.
NEW = [
    {"id": 11, "lat": 5.0, "lon": 6.0, "text": "Paris, Rue de la Paix"},
    {"id": 12, "lat": 7.0, "lon": 8.0, "text": "Street Main, Springfield"},
]


def search(server, query):
    m = pb2()
    with server.channel() as ch:
        return unary(ch, "SearchLocations", m.SearchLocationsRequest(query=query, limit=10),
                     m.SearchLocationsResponse)


def answer(server, query):
    return [(h.id, h.text) for h in search(server, query).hits]


def search_error(server, query):
    with pytest.raises(grpc.RpcError) as err:
        search(server, query)
    return err.value.code(), err.value.details()


@pytest.fixture
def served(tmp_path):
    index = tmp_path / "index"
    index.mkdir()
    manifest = si.write_index(index, OLD)
    _, overlay = write_minimal_data(tmp_path)
    server = Server(manifest, overlay)
    yield server, index
    server.stop()


def test_docs_and_text_replaced_by_rename_are_seen_next(served):
    server, index = served
    assert answer(server, "paris") == [(1, "Rue de la Paix Paris")]
    si.write_docs(index, NEW, docs_name="docs.bin.new", text_name="text.bin.new")
    os.rename(index / "docs.bin.new", index / "docs.bin")
    os.rename(index / "text.bin.new", index / "text.bin")
    assert answer(server, "paris") == [(11, "Paris, Rue de la Paix")]
    assert answer(server, "main street") == [(12, "Street Main, Springfield")]


def test_bucket_file_replaced_by_rename_is_seen_next(served):
    server, index = served
    assert answer(server, "springfield") == [(2, "Main Street Springfield")]
    buckets = index / si.BUCKET_DIR
    b = si.bucket_of("springfield")
    staged = buckets / "staged.bin"
    staged.write_bytes(si.bin_entry("springfield", [0, 1]))
    os.rename(staged, si.bucket_path(buckets, b, "bin"))
    # The old ".idx" belongs to the old ".bin": an update replaces both, or drops the index.
    si.bucket_path(buckets, b, "idx").unlink()
    assert [h.id for h in search(server, "springfield").hits] == [2, 1]


def test_index_directory_swapped_by_rename_is_seen_next(served, tmp_path):
    server, index = served
    assert answer(server, "paris") == [(1, "Rue de la Paix Paris")]
    fresh = tmp_path / "index.new"
    fresh.mkdir()
    si.write_index(fresh, NEW)
    os.rename(index, tmp_path / "index.old")
    os.rename(fresh, index)
    assert answer(server, "paris") == [(11, "Paris, Rue de la Paix")]
    # The old directory going away entirely changes nothing for later requests.
    for path in sorted((tmp_path / "index.old").rglob("*"), reverse=True):
        path.rmdir() if path.is_dir() else path.unlink()
    assert answer(server, "main street") == [(12, "Street Main, Springfield")]


@pytest.mark.parametrize("keep", [0, 28 + 5])
def test_docs_cut_short_in_place_is_an_error_not_a_crash(served, keep):
    server, index = served
    assert answer(server, "main street") == [(2, "Main Street Springfield")]
    os.truncate(index / "docs.bin", keep)
    assert search_error(server, "main street") == (grpc.StatusCode.INTERNAL, SHORT)
    assert server.proc.poll() is None
    # Documents still within the shorter file are read as before.
    if keep >= 28:
        assert answer(server, "paris") == [(1, "Rue de la Paix Paris")]
    si.write_docs(index, OLD, docs_name="docs.bin.new", text_name="text.bin.new")
    os.rename(index / "docs.bin.new", index / "docs.bin")
    assert answer(server, "main street") == [(2, "Main Street Springfield")]


def test_text_and_bucket_cut_short_in_place_are_errors(served):
    server, index = served
    assert answer(server, "springfield") == [(2, "Main Street Springfield")]
    assert answer(server, "paris") == [(1, "Rue de la Paix Paris")]
    os.truncate(index / "text.bin", len(OLD[0]["text"]) + 3)
    assert search_error(server, "springfield") == (grpc.StatusCode.INTERNAL, SHORT)
    bin_path = si.bucket_path(index / si.BUCKET_DIR, si.bucket_of("paris"), "bin")
    os.truncate(bin_path, 8)
    assert search_error(server, "paris") == (grpc.StatusCode.INTERNAL, SHORT)
    assert server.proc.poll() is None
