"""AutocompleteLocations against a plain model of its rules (search_index.complete_rank)
on a multilingual index built by mirta-index: every keystroke of texts cut from the
fixture, with and without bias, must give exactly the model's hits, order and scores.
Also the statuses: no dictionary, a damaged one, one from another index."""
import json
import os
import random
import shutil
import struct
import subprocess

import grpc
import pytest

import search_index as si
from conftest import BUILD_DIR, SOURCE_DIR, Server, pb2, unary, write_minimal_data
from test_search_differential import WORDS, make_docs

SEED = 20261217
INDEX_BIN = os.environ.get("MIRTA_INDEX_BIN", str(BUILD_DIR / "tools" / "mirta-index" / "mirta-index"))
# More completions of "zq" than the service expands: rare ones in short texts would
# otherwise rank first, so the cap shows in the answers.
CAPPED = "zq"


def capped_docs(rng):
    docs = []
    for i in range(si.MAX_COMPLETIONS + 40):
        # Token zq{i}x is held by 1..3 documents: the cut falls inside a count.
        for _ in range(1 + (i % 3 == 0) + (i % 7 == 0)):
            text = f"Zq{i:04d}x " + rng.choice(["weg", "platz", "berlin", "ring strasse allee"])
            if i % 5 == 0:
                text += f" zq{(i * 37) % 1100:04d}x"  # a second completion, maybe not expanded
            docs.append({"id": 900000 + len(docs), "lat": 50.0 + i / 1000, "lon": 8.0, "text": text})
    return docs


def build_index(root, docs):
    lines = [json.dumps(d, ensure_ascii=False) for d in docs]
    (root / "docs.jsonl").write_text("\n".join(lines) + "\n", encoding="utf-8")
    r = subprocess.run([INDEX_BIN, "--input", str(root / "docs.jsonl"), "--output", str(root / "index")],
                       capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return root / "index" / "core-search-manifest.json"


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    rng = random.Random(SEED)
    root = tmp_path_factory.mktemp("autocomplete")
    docs = make_docs(rng, 2500) + capped_docs(rng)
    manifest = build_index(root, docs)
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    server = Server(manifest, overlay)
    yield rng, docs, server, root
    server.stop()


def complete(ch, query, limit=10, **fields):
    m = pb2()
    return unary(ch, "AutocompleteLocations", m.SearchLocationsRequest(query=query, limit=limit, **fields),
                 m.SearchLocationsResponse).hits


def keystrokes(rng, docs, count):
    """Texts cut from the fixture at every length from 2 characters, from a word start."""
    out = []
    while len(out) < count:
        text = rng.choice(docs)["text"]
        starts = [0] + [i + 1 for i, ch in enumerate(text[:-1]) if not si.is_word_char(ch)]
        start = rng.choice(starts)
        for end in range(start + 2, min(len(text), start + 24) + 1):
            if len(text[start:end].strip()) >= 2:
                out.append(text[start:end])
    return out[:count]


POSITIONS = "core-search-word-positions.bin"
ADJACENT = "core-search-adjacent-words.bin"


def serve_without(root, name, files):
    """A server of the same index without `files` of its bucket directory (the others
    hard-linked)."""
    bare = root / name
    shutil.copytree(root / "index", bare, copy_function=os.link)
    for f in files:
        (bare / "core-search-lexical-buckets" / f).unlink()
    (root / f"overlay-{name}").mkdir()
    _, overlay = write_minimal_data(root / f"overlay-{name}")
    return Server(bare / "core-search-manifest.json", overlay)


@pytest.fixture(scope="module")
def without_positions(corpus):
    server = serve_without(corpus[3], "no-positions", [POSITIONS])
    yield server
    server.stop()


@pytest.fixture(scope="module")
def without_adjacent(corpus):
    """Neither the adjacent words nor (second) the word positions as well: the bounds of
    before."""
    servers = (serve_without(corpus[3], "no-adjacent", [ADJACENT]),
               serve_without(corpus[3], "neither", [ADJACENT, POSITIONS]))
    yield servers
    for server in servers:
        server.stop()


def frequent_keystrokes(rng, count):
    """Common words followed by another being typed: hundreds of candidates, which the
    word positions bound instead of reading their texts. One-character words (which no
    position describes) may stand first, between, or last."""
    common = WORDS[:12]
    out = []
    for _ in range(count):
        words = [rng.choice(common) for _ in range(rng.randint(1, 3))]
        typed = rng.choice(common)
        text = (rng.choice(["", "", "a ", "3 "]) + " ".join(words) + rng.choice([" ", ", ", " b "])
                + typed[:rng.randint(1, len(typed))])
        out.append(text)
    return out


@pytest.mark.parametrize("positions, adjacent", [(True, True), (False, True), (True, False), (False, False)],
                         ids=["word-positions", "dictionary-only", "no-adjacent-words", "neither"])
def test_every_keystroke_matches_the_model(corpus, without_positions, without_adjacent, positions, adjacent):
    _, docs, with_positions, _ = corpus
    if adjacent:
        server = with_positions if positions else without_positions
    else:
        server = without_adjacent[0] if positions else without_adjacent[1]
    # The same keystrokes for both indexes.
    rng = random.Random(f"{SEED}-keystrokes")
    token_sets = [set(si.tokens(d["text"])) for d in docs]
    # A frequent word, then a rare completion typed after it: the few documents holding
    # one are found from the completions' postings.
    pairs = [d["text"].split()[1:] for d in docs if d["text"].startswith("Zq") and len(d["text"].split()) == 3]
    rare = [f"{word} {zq[:n]}" for word, zq in pairs[::20] for n in (4, 5, 6)]
    queries = keystrokes(rng, docs, 700) + frequent_keystrokes(rng, 150) + rare + [
        CAPPED, "zq0", "Zq1", "zq00", "berlin zq", "zq weg", "weg zq0", "platz, zq00"]
    compared = with_hits = prefixed = 0
    with server.channel() as ch:
        for i, query in enumerate(queries):
            limit = rng.choice([1, 5, 10, 20, 100])
            bias, fields = None, {}
            if i % 2:
                bias, fields = si.random_bias(rng, docs)
            try:
                got = complete(ch, query, limit, **fields)
            except grpc.RpcError as e:
                pytest.fail(f"query {query!r} failed: {e.code()} {e.details()}")
            expected = si.complete_rank(docs, query, limit, bias, token_sets)
            got_rows = [(h.id, h.score, h.text) for h in got]
            want_rows = [(docs[n]["id"], s, docs[n]["text"]) for n, s in expected]
            assert got_rows == want_rows, f"seed {SEED}, query {i}: {query!r} limit {limit} bias {bias}"
            compared += 1
            with_hits += bool(expected)
            prefixed += si.autocomplete_terms(query)[2] is not None
    print(f"compared {compared} keystrokes, {with_hits} with hits, {prefixed} ending in a prefix")
    assert with_hits > len(queries) // 2 and prefixed > len(queries) // 2


def test_the_cap_keeps_the_most_frequent_completions(corpus):
    _, docs, server, _ = corpus
    token_sets = [set(si.tokens(d["text"])) for d in docs]
    kept, total = si.completions(token_sets, CAPPED)
    assert total > si.MAX_COMPLETIONS == len(kept)
    with server.channel() as ch:
        got = {h.text for h in complete(ch, CAPPED, 100)}
    assert got
    # Every answer holds an expanded completion; a rare completion's own text is not found.
    assert all(set(si.tokens(t)) & kept for t in got)
    rare = [d["text"] for d, toks in zip(docs, token_sets) if any(t.startswith(CAPPED) for t in toks)
            and not toks & kept]
    assert rare and not set(rare) & got


@pytest.mark.parametrize("typed, whole", [
    ("berlin ", "berlin"),        # a trailing space ends the word: whole, like SearchLocations
    ("berlin,", "berlin"),
    ("platz b", "platz"),         # a one-character prefix is dropped
    ("köln é", "köln"),
])
def test_finished_words_answer_as_search_locations(corpus, typed, whole):
    _, docs, server, _ = corpus
    m = pb2()
    with server.channel() as ch:
        got = complete(ch, typed, 20)
        plain = unary(ch, "SearchLocations", m.SearchLocationsRequest(query=typed, limit=20),
                      m.SearchLocationsResponse).hits
    assert got and [(h.id, h.score) for h in got] == [(h.id, h.score) for h in plain]
    assert all(whole in si.tokens(h.text) for h in got)


def test_word_and_letter_rank_as_search_locations(corpus):
    """A finished query is a SearchLocations query. With a trailing single letter few
    texts hold the whole query, so the top hits are decided among texts without it,
    those the search passes over by their word initials."""
    _, docs, server, _ = corpus
    m = pb2()
    compared = 0
    with server.channel() as ch:
        for word in ("main", "street", "platz", "berlin", "straße", "allee", "ring"):
            for letter in ("x", "b", "é", "m"):
                for limit, near in ((100, {}), (37, dict(near_latitude=51.0, near_longitude=10.0,
                                                         near_radius_m=30000.0))):
                    typed = f"{word} {letter} "
                    got = complete(ch, typed, limit, **near)
                    plain = unary(ch, "SearchLocations", m.SearchLocationsRequest(query=typed, limit=limit, **near),
                                  m.SearchLocationsResponse).hits
                    assert [(h.id, h.score) for h in got] == [(h.id, h.score) for h in plain], (typed, near)
                    compared += bool(plain)
    assert compared > 40


@pytest.mark.parametrize("near", [
    dict(near_latitude=float("nan"), near_longitude=8.0, near_radius_m=1000.0),  # every score NaN
    dict(near_latitude=50.1, near_longitude=float("inf"), near_radius_m=1000.0),
    dict(near_latitude=50.1, near_longitude=8.0, near_radius_m=float("inf")),
])
def test_odd_bias_ranks_as_search_locations(corpus, near):
    """No bound holds for a NaN score: every candidate is scored, in the same order."""
    _, _, server, _ = corpus
    m = pb2()

    def rows(hits):
        return [(h.id, struct.pack("<d", h.score)) for h in hits]
    with server.channel() as ch:
        for typed in ("berlin ", "platz weg "):
            got = complete(ch, typed, 20, **near)
            plain = unary(ch, "SearchLocations", m.SearchLocationsRequest(query=typed, limit=20, **near),
                          m.SearchLocationsResponse).hits
            assert got and rows(got) == rows(plain), typed


def test_prefix_without_completion_and_whole_prefix(corpus):
    _, docs, server, _ = corpus
    with server.channel() as ch:
        assert list(complete(ch, "berlin qqxz")) == []
        # "berl" completes while typing; once followed by a space it is a whole token nobody holds.
        assert complete(ch, "berl")
        assert list(complete(ch, "berl ")) == []
        with pytest.raises(grpc.RpcError) as e:
            complete(ch, " b ")
        assert e.value.code() == grpc.StatusCode.INVALID_ARGUMENT
        assert e.value.details() == "query must be at least 2 characters"
        assert list(complete(ch, "a b")) == []


def start_on(root, manifest):
    (root / "overlay").mkdir(exist_ok=True)
    _, overlay = write_minimal_data(root / "overlay")
    return Server(manifest, overlay)


def test_index_without_dictionary_fails_precondition(tmp_path):
    docs = [{"text": "Berlin Hauptbahnhof", "lat": 52.5, "lon": 13.4}]
    manifest = si.write_index(tmp_path, docs)
    server = start_on(tmp_path, manifest)
    try:
        m = pb2()
        with server.channel() as ch:
            with pytest.raises(grpc.RpcError) as e:
                complete(ch, "ber")
            assert e.value.code() == grpc.StatusCode.FAILED_PRECONDITION
            assert "rebuild" in e.value.details() and "`mirta-index`" in e.value.details()
            assert unary(ch, "SearchLocations", m.SearchLocationsRequest(query="berlin"),
                         m.SearchLocationsResponse).hits
    finally:
        server.stop()


def damage_truncate(bucket_dir, _other):
    path = bucket_dir / "core-search-token-dictionary.bin"
    path.write_bytes(path.read_bytes()[:-3])


def damage_header(bucket_dir, _other):
    path = bucket_dir / "core-search-token-dictionary.bin"
    raw = bytearray(path.read_bytes())
    raw[16:24] = (2**62).to_bytes(8, "little")  # a huge token count
    path.write_bytes(bytes(raw))


def damage_swap(bucket_dir, other):
    shutil.copy(other / "index" / "core-search-lexical-buckets" / "core-search-token-dictionary.bin",
                bucket_dir / "core-search-token-dictionary.bin")


def damage_text(bucket_dir, _other):
    # Same size, other characters: "ss" (2 bytes) becomes "ß" (2 bytes, one character).
    path = bucket_dir.parent / "core-search-text.bin"
    path.write_bytes(path.read_bytes().replace(b"ss", "ß".encode()))


@pytest.mark.parametrize("damage, message", [
    (damage_truncate, "search failed: token dictionary is corrupt"),
    (damage_header, "search failed: token dictionary is corrupt"),
    (damage_swap, "search failed: token dictionary does not belong to these index files"),
    (damage_text, "search failed: token dictionary does not belong to these index files"),
])
def test_damaged_or_foreign_dictionary_fails_internal(tmp_path, damage, message):
    docs = [{"id": i, "text": f"Berlin Strasse {i}", "lat": 52.5, "lon": 13.4} for i in range(30)]
    manifest = build_index(tmp_path, docs)
    other = tmp_path / "other"
    other.mkdir()
    build_index(other, docs[:20] + [{"id": 99, "text": "Bernau bei Berlin", "lat": 52.6, "lon": 13.5}])
    damage(tmp_path / "index" / "core-search-lexical-buckets", other)
    server = start_on(tmp_path, manifest)
    try:
        m = pb2()
        with server.channel() as ch:
            for query in ("ber", "strasse ber"):
                with pytest.raises(grpc.RpcError) as e:
                    complete(ch, query)
                assert e.value.code() == grpc.StatusCode.INTERNAL
                assert e.value.details().startswith(message), e.value.details()
            assert unary(ch, "SearchLocations", m.SearchLocationsRequest(query="berlin"),
                         m.SearchLocationsResponse).hits
    finally:
        server.stop()


def test_mirta_query_complete(corpus):
    _, _, server, _ = corpus
    query_bin = SOURCE_DIR / "tools" / "mirta-query" / "mirta-query"
    r = subprocess.run(["/usr/bin/python3", str(query_bin), "--addr", server.addr, "complete", "Berl",
                        "--limit", "3", "--json"], capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    with server.channel() as ch:
        want = [(h.id, h.text) for h in complete(ch, "Berl", 3)]
    assert len(want) == 3
    assert [(h["id"], h["text"]) for h in json.loads(r.stdout)["hits"]] == want


def test_only_the_exact_path_is_dispatched(corpus):
    _, _, server, _ = corpus
    m = pb2()
    with server.channel() as ch:
        for method in ("autocompleteLocations", "AutocompleteLocations/", "AutocompleteLocation"):
            with pytest.raises(grpc.RpcError) as e:
                unary(ch, method, m.SearchLocationsRequest(query="berl"), m.SearchLocationsResponse)
            assert e.value.code() == grpc.StatusCode.UNIMPLEMENTED, method


def test_an_index_swapped_by_rename_is_followed(tmp_path):
    """Each worker keeps its mapping of the dictionary only while the file at the path is
    the same file: after a swap every call answers from the new index."""
    first = [{"id": i, "text": f"Bergstraße {i}", "lat": 50.0, "lon": 8.0} for i in range(1, 30)]
    second = [{"id": 100 + i, "text": f"Berliner Allee {i}", "lat": 51.0, "lon": 7.0} for i in range(1, 40)]
    manifest = build_index(tmp_path, first)
    staged = tmp_path / "staged"
    staged.mkdir()
    build_index(staged, second)
    server = start_on(tmp_path, manifest)
    try:
        with server.channel() as ch:
            for _ in range(6):
                assert {h.text.split()[0] for h in complete(ch, "ber", 5)} == {"Bergstraße"}
            (tmp_path / "index").rename(tmp_path / "old")
            (staged / "index").rename(tmp_path / "index")
            for _ in range(6):
                assert {h.text.split()[0] for h in complete(ch, "ber", 5)} == {"Berliner"}
    finally:
        server.stop()


def test_a_word_in_every_document_matches_the_model_with_and_without_adjacent_words(tmp_path_factory):
    """Tens of thousands of candidates: they are keyed in several rounds of their bounds
    from the document facts, and the answers are still exactly the model's."""
    rng = random.Random(f"{SEED}-every")
    vocab = ["la", "rue", "street", "london", "calle", "r", "a", "b", "lo", "road", "roma", "lane"]
    docs = []
    for i in range(40000):
        words = ["de"] + [rng.choice(vocab) for _ in range(rng.randint(1, 5))]
        rng.shuffle(words)
        text = f"{rng.randint(1, 300)} " + " ".join(words)
        if rng.random() < 0.3:
            text += " " + " ".join(rng.choice(vocab) for _ in range(rng.randint(1, 12)))
        docs.append({"id": 700000 + i, "lat": 40.0 + i / 40000, "lon": 3.0, "text": text})
    root = tmp_path_factory.mktemp("every")
    build_index(root, docs)
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    servers = [Server(root / "index" / "core-search-manifest.json", overlay),
               serve_without(root, "no-adjacent", [ADJACENT])]
    token_sets = [set(si.tokens(d["text"])) for d in docs]
    queries = ["de la r", "de la", "de l", "rue de la", "de r", "la de", "de la ru", "street lo",
               "de street l", "de a b", "a de r", "de b a l", "1 de la r", "de rue r"]
    queries += [" ".join(rng.choice(vocab + ["de"]) for _ in range(rng.randint(2, 4)))[:-1] for _ in range(16)]
    try:
        for i, query in enumerate(queries):
            limit = rng.choice([1, 10, 100])
            bias, fields = si.random_bias(rng, docs) if i % 4 == 3 else (None, {})
            expected = si.complete_rank(docs, query, limit, bias, token_sets)
            want_rows = [(docs[n]["id"], s) for n, s in expected]
            for server in servers:
                with server.channel() as ch:
                    got = complete(ch, query, limit, **fields)
                assert [(h.id, h.score) for h in got] == want_rows, f"query {i}: {query!r} limit {limit} bias {bias}"
    finally:
        for server in servers:
            server.stop()


def test_completions_far_outnumbering_the_candidates_match_the_model(tmp_path_factory):
    """A completion in every document typed after a word in one of eight: the candidates are
    found holding a completion only as they are keyed, first a round at a time, then all at
    once when many must be keyed (texts alike up to their number, most repeating the
    completion away from the word)."""
    rng = random.Random(f"{SEED}-outnumbered")
    places = ["Kensington", "Soho", "Camden", "Hackney", "Brixton", "Ealing"]
    docs = []
    for i in range(80000):
        if i % 8 == 0:
            shape = rng.random()
            if shape < 0.8:
                text = f"{rng.randint(1, 9)} London Street, {rng.choice(places)} London"
            elif shape < 0.9:
                text = f"Street London {rng.randint(1, 300)} {rng.choice(places)}"
            else:
                text = f"{rng.choice(places)} Street Street {rng.choice(['Londres', 'Lone', 'London'])}"
        else:
            text = f"{rng.randint(1, 300)} {rng.choice(places)} Road, London"
            if rng.random() < 0.05:
                text += " " + rng.choice(["Londres", "Lone road", "de London"])
        docs.append({"id": 600000 + i, "lat": 51.0 + i / 80000, "lon": -0.1, "text": text})
    root = tmp_path_factory.mktemp("outnumbered")
    build_index(root, docs)
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    server = Server(root / "index" / "core-search-manifest.json", overlay)
    token_sets = [set(si.tokens(d["text"])) for d in docs]
    queries = ["street londo", "street london", "street lon", "street lo", "street stre", "soho street lon",
               "london street lo", "street l", "street, londres", "camden london street lon", "road lon",
               "hackney street lond", "7 london street lon"]
    try:
        with server.channel() as ch:
            for i, query in enumerate(queries):
                limit = rng.choice([1, 10, 100])
                bias, fields = si.random_bias(rng, docs) if i % 4 == 3 else (None, {})
                expected = si.complete_rank(docs, query, limit, bias, token_sets)
                want_rows = [(docs[n]["id"], s) for n, s in expected]
                got = complete(ch, query, limit, **fields)
                assert [(h.id, h.score) for h in got] == want_rows, f"query {i}: {query!r} limit {limit} bias {bias}"
    finally:
        server.stop()
