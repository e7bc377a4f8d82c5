"""The token dictionary, word positions and adjacent words the service builds in the background for an
index that has neither (here: written by the plain model's own builder,
search_index.write_index): the log of the build, autocomplete and search against the
model once they are there, a failed build that leaves the search serving, and an index
swapped in by rename getting its own. And the adjacent words alone, for an index of
mirta-index that has the dictionary but not them."""
import random
import re
import subprocess
import time

import grpc
import pytest

import search_index as si
from conftest import Server, clean_env, pb2, unary, write_minimal_data
from test_autocomplete import build_index, complete, keystrokes
from test_search_differential import EDGE_QUERIES, make_dense_text, make_docs, make_query

SEED = 20261218
DICT = "core-search-token-dictionary.bin"
POSITIONS = "core-search-word-positions.bin"
PAIRS = "core-search-word-pairs.bin"
ADJACENT = "core-search-adjacent-words.bin"
STARTED = re.compile(r"^\S+  INFO mirta_search: Building the token dictionary in the background dir=(\S+)$")
BUILT = re.compile(r"^\S+  INFO mirta_search: Token dictionary built dir=(\S+) seconds=\d+\.\d\d$")
PAIRS_BUILT = re.compile(r"^\S+  INFO mirta_search: Word pairs built dir=(\S+) seconds=\d+\.\d\d$")
ADJACENT_BUILT = re.compile(r"^\S+  INFO mirta_search: Adjacent words built dir=(\S+) seconds=\d+\.\d\d$")
ADJACENT_FAILED = re.compile(r"^\S+ ERROR mirta_search: Failed to build the adjacent words, searching without them: "
                             r"(.*) dir=(\S+)$")
FAILED = re.compile(r"^\S+ ERROR mirta_search: Failed to build the token dictionary, searching without it: "
                    r"(.*) dir=(\S+)$")


def serve(root, manifest):
    overlay_dir = root / "overlay"
    overlay_dir.mkdir(exist_ok=True)
    _, overlay = write_minimal_data(overlay_dir)
    return Server(manifest, overlay, env=clean_env(NO_COLOR="1", MIRTA_SEARCH_DICTIONARY_BUILD="1"))


def matching(server, pattern):
    return [m for m in (pattern.match(line.rstrip("\n")) for line in list(server.lines)) if m]


def wait_for(server, pattern, count=1, timeout=60):
    deadline = time.time() + timeout
    while len(found := matching(server, pattern)) < count:
        assert time.time() < deadline, f"no {pattern.pattern!r} in {server.lines}"
        time.sleep(0.05)
    return found


def leftovers(bucket_dir):
    return sorted(p.name for p in bucket_dir.iterdir() if not p.name.startswith("core-search-lexical-b"))


def test_an_index_without_dictionary_autocompletes_as_the_model_once_built(tmp_path):
    rng = random.Random(SEED)
    docs = make_docs(rng, 2500)
    manifest = si.write_index(tmp_path, docs)
    server = serve(tmp_path, manifest)
    try:
        built = wait_for(server, BUILT)
        started = matching(server, STARTED)
        bucket_dir = tmp_path / si.BUCKET_DIR
        assert [m.group(1) for m in started + built] == [str(bucket_dir)] * 2
        # The word pairs follow the dictionary they are built from.
        assert wait_for(server, PAIRS_BUILT)[0].group(1) == str(bucket_dir)
        assert leftovers(bucket_dir) == [ADJACENT, DICT, PAIRS, POSITIONS]
        token_sets = [set(si.tokens(d["text"])) for d in docs]
        with server.channel() as ch:
            for i, query in enumerate(keystrokes(rng, docs, 300)):
                limit = rng.choice([1, 5, 10, 100])
                bias, fields = si.random_bias(rng, docs) if i % 2 else (None, {})
                got = [(h.id, h.score, h.text) for h in complete(ch, query, limit, **fields)]
                want = [(docs[n]["id"], s, docs[n]["text"])
                        for n, s in si.complete_rank(docs, query, limit, bias, token_sets)]
                assert got == want, f"seed {SEED}, query {i}: {query!r} limit {limit} bias {bias}"
    finally:
        server.stop()


def test_search_ranks_through_the_word_positions_the_service_built(tmp_path):
    rng = random.Random(SEED + 1)
    # Texts of few words, most of them frequent: pairs of them have the long candidate
    # lists that are ranked through the dictionary and the word positions.
    docs = make_docs(rng, 80000)
    for d in docs:
        d["text"] = make_dense_text(rng)
    manifest = si.write_index(tmp_path, docs)
    server = serve(tmp_path, manifest)
    try:
        wait_for(server, BUILT)
        wait_for(server, PAIRS_BUILT)
        assert leftovers(tmp_path / si.BUCKET_DIR) == [ADJACENT, DICT, PAIRS, POSITIONS]
        m = pb2()
        token_sets = [set(si.tokens(d["text"])) for d in docs]
        with server.channel() as ch:
            for i, query in enumerate(EDGE_QUERIES + [make_query(rng, docs) for _ in range(20)]):
                limit = rng.choice([1, 5, 20])
                bias, fields = si.random_bias(rng, docs) if i % 2 else (None, {})
                got = unary(ch, "SearchLocations", m.SearchLocationsRequest(query=query, limit=limit, **fields),
                            m.SearchLocationsResponse).hits
                want = [(docs[n]["id"], s) for n, s in si.rank(docs, query, limit, bias, token_sets)]
                assert [(h.id, h.score) for h in got] == want, f"seed {SEED}, query {i}: {query!r} limit {limit}"
    finally:
        server.stop()


def test_a_failed_build_is_logged_once_and_search_goes_on(tmp_path):
    docs = [{"id": i, "text": f"Hauptstraße {i} Berlin", "lat": 52.5, "lon": 13.4} for i in range(1, 60)]
    manifest = si.write_index(tmp_path, docs)
    # A bucket file of no query token, cut inside its last entry.
    bucket_dir = tmp_path / si.BUCKET_DIR
    spared = {si.bucket_of("berlin"), si.bucket_of("hauptstraße")}
    cut = next(p for b in range(256) if b not in spared
               and (p := si.bucket_path(bucket_dir, b, "bin")).stat().st_size > 0)
    cut.write_bytes(cut.read_bytes()[:-2])
    server = serve(tmp_path, manifest)
    try:
        failed = wait_for(server, FAILED)
        assert failed[0].group(1) == f"bucket file {cut.name} ends inside an entry"
        assert failed[0].group(2) == str(bucket_dir)
        m = pb2()
        token_sets = [set(si.tokens(d["text"])) for d in docs]
        with server.channel() as ch:
            got = unary(ch, "SearchLocations", m.SearchLocationsRequest(query="berlin hauptstraße", limit=5),
                        m.SearchLocationsResponse).hits
            want = si.rank(docs, "berlin hauptstraße", 5, None, token_sets)
            assert [(h.id, h.score) for h in got] == [(docs[n]["id"], s) for n, s in want] and want
            with pytest.raises(grpc.RpcError) as refused:
                complete(ch, "ber")
            assert refused.value.code() == grpc.StatusCode.FAILED_PRECONDITION
        time.sleep(1.5)  # the service looks again each second: the index is not tried again
        assert len(matching(server, FAILED)) == 1 and len(matching(server, STARTED)) == 1
        assert leftovers(bucket_dir) == []
    finally:
        server.stop()


def test_an_index_swapped_in_by_rename_gets_its_own_dictionary(tmp_path):
    first = [{"id": i, "text": f"Bergstraße {i}", "lat": 50.0, "lon": 8.0} for i in range(1, 30)]
    second = [{"id": 100 + i, "text": f"Berliner Allee {i}", "lat": 51.0, "lon": 7.0} for i in range(1, 40)]
    live = tmp_path / "live"
    staged = tmp_path / "staged"
    live.mkdir()
    staged.mkdir()
    manifest = si.write_index(live, first)
    si.write_index(staged, second)
    server = serve(tmp_path, manifest)
    try:
        wait_for(server, BUILT)
        with server.channel() as ch:
            assert {h.text.split()[0] for h in complete(ch, "ber", 5)} == {"Bergstraße"}
            live.rename(tmp_path / "old")
            staged.rename(live)
            wait_for(server, BUILT, count=2)
            assert {h.text.split()[0] for h in complete(ch, "ber", 5)} == {"Berliner"}
        wait_for(server, PAIRS_BUILT, count=2)
        assert leftovers(live / si.BUCKET_DIR) == [ADJACENT, DICT, PAIRS, POSITIONS]
        assert len(matching(server, STARTED)) == 2 and not matching(server, FAILED)
    finally:
        server.stop()


@pytest.mark.parametrize("writable", [True, False], ids=["built", "unwritable-directory"])
def test_an_index_with_dictionary_gets_the_adjacent_words_of_mirta_index(tmp_path, writable):
    rng = random.Random(SEED + 2)
    docs = make_docs(rng, 2500)
    manifest = build_index(tmp_path, docs)
    bucket_dir = manifest.parent / "core-search-lexical-buckets"
    # As an index of a mirta-index that did not write the file yet.
    written = (bucket_dir / ADJACENT).read_bytes()
    (bucket_dir / ADJACENT).unlink()
    files = leftovers(bucket_dir)
    # Queries of three words or more: those the adjacent words bound.
    queries = [q for q in keystrokes(rng, docs, 3000) if len(q.split()) >= 3][:150]
    overlay_dir = tmp_path / "overlay"
    overlay_dir.mkdir()
    _, overlay = write_minimal_data(overlay_dir)
    before = Server(manifest, overlay)  # the background build off
    try:
        with before.channel() as ch:
            want = [[(h.id, h.score, h.text) for h in complete(ch, q, 10)] for q in queries]
    finally:
        before.stop()
    assert sum(map(bool, want)) > len(queries) // 2
    if not writable and subprocess.run(["chattr", "+i", str(bucket_dir)], capture_output=True).returncode:
        pytest.skip("chattr +i is refused here")
    server = serve(tmp_path, manifest)
    try:
        if writable:
            assert wait_for(server, ADJACENT_BUILT)[0].group(1) == str(bucket_dir)
            assert (bucket_dir / ADJACENT).read_bytes() == written
            assert leftovers(bucket_dir) == sorted(files + [ADJACENT])
        else:
            failed = wait_for(server, ADJACENT_FAILED)
            assert failed[0].group(1).startswith(f"create {bucket_dir / ADJACENT}: ")
            assert failed[0].group(2) == str(bucket_dir)
        with server.channel() as ch:
            got = [[(h.id, h.score, h.text) for h in complete(ch, q, 10)] for q in queries]
        assert got == want
        time.sleep(1.5)  # the service looks again each second: the index is not tried again
        assert len(matching(server, ADJACENT_FAILED)) == (not writable)
        assert not matching(server, STARTED) and not matching(server, FAILED) and not matching(server, PAIRS_BUILT)
    finally:
        server.stop()
        if not writable:
            subprocess.run(["chattr", "-i", str(bucket_dir)], check=True)
    assert leftovers(bucket_dir) == sorted(files + [ADJACENT] * writable)
