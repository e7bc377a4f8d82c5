"""SearchLocations against a plain model of the ranking rules (search_index.rank), on a
generated multilingual index: hundreds of random queries, with and without bias, must
return exactly the model's hits, order and scores. And the rankings that stop early
through the token dictionary, with and without the word positions, against scoring every
candidate, on one index."""
import json
import random
import shutil
import struct
import subprocess
import time
from pathlib import Path

import grpc
import pytest

import search_index as si
from conftest import Server, clean_env, index_bin, pb2, unary, write_minimal_data

SEED = 20261216

# Words whose lowercasing and word-character class Python and the service agree on.
WORDS = [
    "main", "street", "berlin", "berliner", "allee", "ring", "ringstraße", "straße", "strasse",
    "müller", "größe", "köln", "düsseldorf", "bäckerei", "platz", "weg", "ufer",
    "rue", "église", "hôtel", "château", "forêt", "café", "champs", "élysées", "paris",
    "calle", "señor", "niño", "peñíscola", "avenida",
    "łódź", "kraków", "ulica", "gdańsk", "świętego",
    "οδός", "αθήνα", "πλατεία", "θεσσαλονίκη", "οδος",
    "улица", "москва", "проспект", "санкт", "петербург",
    "東京", "北京路", "大阪", "駅前",
    "10115", "75002", "12", "1a", "½", "ⅻ", "٣٤", "ﬁnal",
    "new", "york", "old", "town", "north", "south",
]
SHORT = ["a", "b", "3", "é", "x"]
SEPARATORS = [" ", " ", " ", ", ", "-", " / ", ". ", " – ", "'"]
# Upper-case forms that lowercase back to the word (final sigma included).
CASED = {"οδος": "ΟΔΟΣ", "straße": "STRAẞE", "ⅻ": "Ⅻ"}


def variant(rng, word):
    r = rng.random()
    if word in CASED and r < 0.3:
        return CASED[word]
    if r < 0.2:
        return word.upper() if word != "straße" else word
    if r < 0.5:
        return word[:1].upper() + word[1:]
    return word


def make_text(rng):
    parts = []
    for _ in range(rng.randint(1, 9)):
        word = rng.choice(WORDS) if rng.random() > 0.12 else rng.choice(SHORT)
        parts.append(variant(rng, word))
        if rng.random() < 0.15:
            parts.append(variant(rng, rng.choice(WORDS[:12])))  # common words repeat
    text = parts[0]
    for p in parts[1:]:
        text += rng.choice(SEPARATORS) + p
    if rng.random() < 0.05:
        text += " " + "lang " * rng.randint(20, 120)  # long texts reach the penalty cap
    return text


def make_docs(rng, n):
    docs = []
    for i in range(n):
        docs.append({"id": rng.getrandbits(64), "lat": rng.uniform(47, 55), "lon": rng.uniform(6, 15),
                     "attr1": rng.randrange(256), "attr2": rng.randrange(256),
                     "attr3": rng.choice([65535, rng.randrange(65535)]), "text": make_text(rng)})
        if rng.random() < 0.05 and docs:  # same text as another document: equal scores
            docs[-1]["text"] = docs[rng.randrange(len(docs))]["text"]
    return docs


def make_query(rng, docs):
    r = rng.random()
    if r < 0.08:
        q = variant(rng, rng.choice(WORDS[:12]))  # a common word: hundreds of candidates
    elif r < 0.25:
        # Part of a real text, so the whole-query and in-order bonuses come into play.
        words = si.tokens(rng.choice(docs)["text"]) or ["main"]
        start = rng.randrange(len(words))
        q = " ".join(words[start:start + rng.randint(1, 3)])
    elif r < 0.35:
        words = si.tokens(rng.choice(docs)["text"]) or ["main"]
        q = " ".join(reversed(words[:3]))
    else:
        q = rng.choice(SEPARATORS).join(variant(rng, rng.choice(WORDS + SHORT))
                                        for _ in range(rng.randint(1, 4)))
    if rng.random() < 0.05:
        q += " zzzabsent"
    q = q if len(q.strip()) >= 2 else q + " main"
    return ("  " if rng.random() < 0.1 else "") + q


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    rng = random.Random(SEED)
    root = tmp_path_factory.mktemp("differential")
    docs = make_docs(rng, 2500)
    manifest = si.write_index(root, docs)
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    server = Server(manifest, overlay)
    yield rng, docs, server
    server.stop()


def test_random_queries_match_the_model(corpus):
    rng, docs, server = corpus
    m = pb2()
    doc_tokens = [set(si.tokens(d["text"])) for d in docs]
    compared = with_hits = many = 0
    with server.channel() as ch:
        for i in range(500):
            query = make_query(rng, docs)
            limit = rng.choice([0, 1, 5, 10, 20, 100, 500])
            bias = None
            fields = {}
            if i % 2:
                bias, fields = si.random_bias(rng, docs)
            try:
                got = unary(ch, "SearchLocations", m.SearchLocationsRequest(query=query, limit=limit, **fields),
                            m.SearchLocationsResponse).hits
            except grpc.RpcError as e:
                pytest.fail(f"query {query!r} failed: {e.code()} {e.details()}")
            expected = si.rank(docs, query, limit, bias, doc_tokens)
            got_rows = [(h.id, h.score, h.text) for h in got]
            want_rows = [(docs[n]["id"], s, docs[n]["text"]) for n, s in expected]
            assert got_rows == want_rows, f"seed {SEED}, query {i}: {query!r} limit {limit} bias {bias}"
            for h, (n, _) in zip(got, expected):
                d = docs[n]
                assert (h.attr1, h.attr2) == (d["attr1"], d["attr2"])
                assert h.attr3 == (-1 if d["attr3"] == 65535 else d["attr3"])
                assert (h.latitude, h.longitude) == (si.f32(d["lat"]), si.f32(d["lon"]))
            compared += 1
            with_hits += bool(expected)
            ands = si.and_tokens(query)
            many += bool(ands) and sum(all(t in s for t in ands) for s in doc_tokens) >= 300
    print(f"compared {compared} queries, {with_hits} with hits, {many} with 300 candidates or more")
    # The generator must exercise real rankings, not just empty answers, and large
    # candidate sets (read through read-ahead windows by the service).
    assert compared == 500 and with_hits > 250 and many > 20


# Few words, so that the candidate sets grow as large as those of frequent words in a
# real index, where ranking through the dictionary starts.
DENSE_WORDS = ["main", "street", "berlin", "straße", "οδος", "rue", "łódź", "12"]


def make_dense_text(rng):
    words = [variant(rng, rng.choice(DENSE_WORDS) if rng.random() > 0.1 else rng.choice(SHORT))
             for _ in range(rng.randint(1, 6))]
    text = words[0]
    for w in words[1:]:
        text += rng.choice(SEPARATORS) + w
    if rng.random() < 0.03:
        text += " " + "lang " * rng.randint(20, 120)
    return text


def build_index(root, docs, name):
    """Indexes `docs` with mirta-index into root/name, word positions included."""
    lines = [json.dumps(d, ensure_ascii=False) for d in docs]
    (root / "docs.jsonl").write_text("\n".join(lines) + "\n", encoding="utf-8")
    built = subprocess.run([index_bin(), "--input", str(root / "docs.jsonl"), "--output", str(root / name)],
                           capture_output=True, timeout=120)
    assert built.returncode == 0, built.stderr
    assert (root / name / "core-search-lexical-buckets" / POSITIONS).exists()


@pytest.fixture(scope="module")
def two_paths(tmp_path_factory):
    """One index built by mirta-index, served as built (ranked through its token
    dictionary and word positions), from a copy without the word positions (through the
    dictionary alone) and from a copy without either (every candidate scored)."""
    rng = random.Random(SEED + 1)
    root = tmp_path_factory.mktemp("two_paths")
    docs = make_docs(rng, 80000)
    for i, d in enumerate(docs):
        d["text"] = docs[rng.randrange(i)]["text"] if i and rng.random() < 0.05 else make_dense_text(rng)
    build_index(root, docs, "pruned")
    shutil.copytree(root / "pruned", root / "dictionary")
    (root / "dictionary" / "core-search-lexical-buckets" / POSITIONS).unlink()
    shutil.copytree(root / "dictionary", root / "full")
    (root / "full" / "core-search-lexical-buckets" / "core-search-token-dictionary.bin").unlink()
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    pruned = Server(root / "pruned" / "core-search-manifest.json", overlay)
    dictionary = Server(root / "dictionary" / "core-search-manifest.json", overlay)
    full = Server(root / "full" / "core-search-manifest.json", overlay)
    yield rng, docs, {"positions": pruned, "dictionary": dictionary}, full, root
    pruned.stop()
    dictionary.stop()
    full.stop()


POSITIONS = "core-search-word-positions.bin"


def serve_once_dictionary_built(index, overlay):
    """Serves `index` with the background dictionary build on; returns once it finished."""
    server = Server(index / "core-search-manifest.json", overlay,
                    env=clean_env(NO_COLOR="1", MIRTA_SEARCH_DICTIONARY_BUILD="1"))
    deadline = time.time() + 120
    while not any("Token dictionary built" in line for line in list(server.lines)):
        assert time.time() < deadline and server.proc.poll() is None, server.lines
        time.sleep(0.05)
    return server


@pytest.fixture(scope="module")
def backfilled(two_paths):
    """The copy without the dictionary served with the background build on, once the
    build finished: the dictionary and word positions the service wrote are mirta-index's,
    byte for byte."""
    _, _, _, _, root = two_paths
    shutil.copytree(root / "full", root / "backfilled")
    server = serve_once_dictionary_built(root / "backfilled", root / "overlay" / "chargers.json")
    dictionary = Path("core-search-lexical-buckets") / "core-search-token-dictionary.bin"
    assert (root / "backfilled" / dictionary).read_bytes() == (root / "pruned" / dictionary).read_bytes()
    positions = Path("core-search-lexical-buckets") / POSITIONS
    assert (root / "backfilled" / positions).read_bytes() == (root / "pruned" / positions).read_bytes()
    yield server
    server.stop()


def hit_rows(hits):
    # Scores by their bits: NaN equals NaN, and 0.0 differs from -0.0.
    return [(h.id, struct.pack("<d", h.score), h.text, h.attr1, h.attr2, h.attr3, h.latitude, h.longitude)
            for h in hits]


# Frequent words alone and together, duplicate and one-character tokens, the whole
# query against its reversal, and biases with no finite score.
EDGE_QUERIES = ["main", "street", "berlin", "main main", "street street street", "main a", "a main b", "x street",
                "main-street", "street main", "Berlin Berlin straße", "ΟΔΟΣ οδος", "οδος łódź", "straße 12",
                "rue 12", "12 rue", "main x street", "street a main", "12 main street", "street main 12",
                "berlin straße", "straße berlin", "rue rue", "main street main", "ain stree", "łódź rue οδος"]
ODD_BIASES = [dict(near_latitude=float("nan"), near_longitude=8.0, near_radius_m=1000.0),
              dict(near_latitude=50.1, near_longitude=float("inf"), near_radius_m=1000.0),
              dict(near_latitude=50.1, near_longitude=8.0, near_radius_m=float("inf")),
              dict(near_latitude=50.1, near_longitude=8.0, near_radius_m=float("nan"))]


@pytest.mark.parametrize("path", ["positions", "dictionary", "built by the service"])
def test_early_stop_answers_as_scoring_every_candidate(two_paths, path, request):
    rng, docs, served, full, _ = two_paths
    pruned = request.getfixturevalue("backfilled") if path == "built by the service" else served[path]
    m = pb2()
    requests = []
    for i in range(200):
        fields = {}
        if i % 2:
            near = rng.choice(docs)
            fields = dict(near_latitude=near["lat"], near_longitude=near["lon"],
                          near_radius_m=rng.choice([50.0, 5000.0, 50000.0]))
        requests.append(m.SearchLocationsRequest(query=make_query(rng, docs),
                                                 limit=rng.choice([1, 5, 10, 20, 100]), **fields))
    for query in EDGE_QUERIES:
        for fields in [{}] + ODD_BIASES:
            requests.append(m.SearchLocationsRequest(query=query, limit=rng.choice([3, 20, 100]), **fields))
    # Values of attr1 few documents hold: the candidates are cut down to them before the
    # ranking, and what each ranking knows of a candidate must follow it.
    for i in range(100):
        query = rng.choice(EDGE_QUERIES) if i % 2 else make_query(rng, docs)
        requests.append(m.SearchLocationsRequest(query=query, limit=rng.choice([1, 10, 100]),
                                                 attr1_in=rng.sample(range(256), rng.randint(1, 8))))
    with_hits = 0
    with pruned.channel() as pc, full.channel() as fc:
        for r in requests:
            got = unary(pc, "SearchLocations", r, m.SearchLocationsResponse).hits
            want = unary(fc, "SearchLocations", r, m.SearchLocationsResponse).hits
            assert hit_rows(got) == hit_rows(want), r
            with_hits += bool(want)
    assert with_hits > len(requests) // 2


def truncate(path):
    path.write_bytes(path.read_bytes()[:-3])


def huge_token_count(path):
    raw = bytearray(path.read_bytes())
    raw[16:24] = (2**62).to_bytes(8, "little")
    path.write_bytes(bytes(raw))


def foreign_positions(path):
    """The word positions of another index: its counts do not match the dictionary."""
    raw = bytearray(path.read_bytes())
    raw[32:40] = (int.from_bytes(raw[32:40], "little") - 1).to_bytes(8, "little")
    path.write_bytes(bytes(raw[:-4]))


@pytest.mark.parametrize("damage,name", [(truncate, "core-search-token-dictionary.bin"),
                                         (huge_token_count, "core-search-token-dictionary.bin"),
                                         (truncate, POSITIONS), (foreign_positions, POSITIONS)])
def test_a_damaged_dictionary_leaves_search_as_without_it(two_paths, tmp_path, damage, name):
    """SearchLocations needs neither the dictionary nor the word positions: it answers as
    if a damaged one were not there."""
    _, _, _, full, root = two_paths
    shutil.copytree(root / "pruned", tmp_path / "index")
    damage(tmp_path / "index" / "core-search-lexical-buckets" / name)
    server = Server(tmp_path / "index" / "core-search-manifest.json", root / "overlay" / "chargers.json")
    m = pb2()
    try:
        with server.channel() as dc, full.channel() as fc:
            for query in ("main", "street main", "main street", "berlin rue 12"):
                r = m.SearchLocationsRequest(query=query, limit=10)
                got = unary(dc, "SearchLocations", r, m.SearchLocationsResponse).hits
                want = unary(fc, "SearchLocations", r, m.SearchLocationsResponse).hits
                assert want and hit_rows(got) == hit_rows(want), query
    finally:
        server.stop()


# Addresses as a country's: each city with its country in most documents, in that order,
# so that the best hits of a pair earn both bonuses; few words repeated; many texts of one
# length, so that ties reach past the last hit.
CITIES = [("London", "United Kingdom"), ("Berlin", "Deutschland"), ("Paris", "France")]
STREETS = ["Park Close", "High Street", "Rue de la Paix", "Manor Road", "Am Ring", "Rue Royale"]
ADDRESS_WORDS = ["united", "kingdom", "london", "berlin", "deutschland", "paris", "france", "de", "la", "rue",
                 "park", "road", "close", "12"]


def make_address(rng):
    city, country = rng.choice(CITIES)
    street = rng.choice(STREETS) if rng.random() > 0.005 else rng.choice(["Kingdom Way", "London Road"])
    text = f"{rng.randint(1, 20)} {street}, {rng.randint(10, 12)}000 {city}, {country}"
    r = rng.random()
    if r < 0.005:
        return f"{country} {text}"  # the pair the other way round too
    if r < 0.01:
        return f"{city}, {city}-{text}"
    if r < 0.04:
        return text + " " + "lang " * rng.randint(20, 120)
    if r < 0.05:
        return f"{country}"
    if r < 0.06:  # shorter than most, with the pair in order but apart: one bonus only
        return f"{city} {rng.randint(1, 9)} {country}"
    return text


def build_texts(tmp_path_factory, name, seed, make):
    """30,000 documents whose texts `make(rng)` writes, indexed into <tmp>/name/built."""
    rng = random.Random(seed)
    root = tmp_path_factory.mktemp(name)
    docs = make_docs(rng, 30000)
    for d in docs:
        d["text"] = make(rng)
    build_index(root, docs, "built")
    return rng, root, docs


@pytest.fixture(scope="module")
def addresses(tmp_path_factory):
    """An index of addresses served as built and without dictionary and word positions."""
    rng, root, docs = build_texts(tmp_path_factory, "addresses", SEED + 2, make_address)
    shutil.copytree(root / "built", root / "full")
    for name in ("core-search-token-dictionary.bin", POSITIONS):
        (root / "full" / "core-search-lexical-buckets" / name).unlink()
    shutil.copytree(root / "built", root / "dict-only")
    (root / "dict-only" / "core-search-lexical-buckets" / POSITIONS).unlink()
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    built = Server(root / "built" / "core-search-manifest.json", overlay)
    full = Server(root / "full" / "core-search-manifest.json", overlay)
    dict_only = Server(root / "dict-only" / "core-search-manifest.json", overlay)
    yield rng, docs, built, full, dict_only
    built.stop()
    full.stop()
    dict_only.stop()


def test_pairs_of_frequent_words_answer_as_scoring_every_candidate(addresses):
    """Pairs of words most documents hold, either way round, with and without bias and
    filters: the walks that stop early answer as scoring every candidate."""
    rng, docs, built, full, _ = addresses
    m = pb2()
    requests = []
    for i in range(300):
        words = rng.sample(ADDRESS_WORDS, rng.choice([2, 2, 2, 3]))
        fields = {}
        if i % 5 == 1:
            near = rng.choice(docs)
            fields = dict(near_latitude=near["lat"], near_longitude=near["lon"], near_radius_m=5000.0)
        elif i % 5 == 2:
            fields = dict(attr1_in=rng.sample(range(256), rng.randint(1, 60)))
        requests.append(m.SearchLocationsRequest(query=" ".join(words), limit=rng.choice([1, 3, 10, 20, 100]),
                                                 **fields))
    for query in ("united kingdom", "kingdom united", "berlin deutschland", "paris france", "rue de la",
                  "de la", "la de", "london kingdom", "london united", "kingdom london"):
        for limit in (1, 10, 100):
            requests.append(m.SearchLocationsRequest(query=query, limit=limit))
    with built.channel() as bc, full.channel() as fc:
        for r in requests:
            got = unary(bc, "SearchLocations", r, m.SearchLocationsResponse).hits
            want = unary(fc, "SearchLocations", r, m.SearchLocationsResponse).hits
            assert hit_rows(got) == hit_rows(want), r


def test_a_bias_that_decides_the_order_answers_as_scoring_every_candidate(addresses):
    """Frequent pairs whose best hits tie without a bias, so that the radius and the
    closeness order them: the index with word positions, with the dictionary only and
    with neither answer alike, for points amid the documents and far from all of them,
    radii from a street to a country, and with filters."""
    rng, docs, built, full, dict_only = addresses
    m = pb2()
    points = [(d["lat"], d["lon"]) for d in rng.sample(docs, 4)] + [(51.0, 10.0), (-33.9, 151.2), (0.0, 0.0)]
    requests = []
    for query in ("united kingdom", "kingdom united", "london kingdom", "rue de la", "de la", "paris france",
                  "deutschland berlin"):
        for lat, lon in points:
            radius = rng.choice([10.0, 5000.0, 50000.0, 500000.0])
            fields = dict(near_latitude=lat, near_longitude=lon, near_radius_m=radius)
            if rng.random() < 0.3:
                fields["attr1_in"] = rng.sample(range(256), rng.randint(1, 40))
            requests.append(m.SearchLocationsRequest(query=query, limit=rng.choice([1, 10, 100]), **fields))
    moved = 0
    with built.channel() as bc, full.channel() as fc, dict_only.channel() as dc:
        for r in requests:
            hits = unary(fc, "SearchLocations", r, m.SearchLocationsResponse).hits
            want = hit_rows(hits)
            assert want, r
            for channel in (bc, dc):
                assert hit_rows(unary(channel, "SearchLocations", r, m.SearchLocationsResponse).hits) == want, r
            plain = m.SearchLocationsRequest(query=r.query, limit=r.limit, attr1_in=r.attr1_in)
            plain_ids = [h.id for h in unary(fc, "SearchLocations", plain, m.SearchLocationsResponse).hits]
            moved += plain_ids != [h.id for h in hits]
    # The bias must have reordered most answers, or the comparison shows nothing about it.
    assert moved > len(requests) // 2


# Addresses whose frequent word pairs stand in one order in almost every text: a few
# texts (short or long, repeating nothing) hold them the other way round, and only those
# can earn a bonus for the reversed query, so they are its best hits.
PAIRS = "core-search-word-pairs.bin"


def make_pair_address(rng):
    city, country = rng.choice(CITIES)
    country_words = country.split()
    r = rng.random()
    if r < 0.01:
        reversed_words = " ".join(reversed(country_words))
        text = f"{reversed_words} {rng.randint(1, 99)} {city}"
        if rng.random() < 0.5:
            text += " " + "lang " * rng.randint(20, 120)
        return text
    if r < 0.02:
        return f"{country} {rng.randint(1, 99)} {city}"  # the city after the country
    return f"{rng.randint(1, 20)} {rng.choice(STREETS)}, {rng.randint(10, 12)}000 {city}, {country}"


@pytest.fixture(scope="module")
def pair_lists(tmp_path_factory):
    """An index of such addresses: served as mirta-index built it (word pairs included),
    without its word pairs file, with the file the service's background build wrote
    (mirta-index's, byte for byte), and without dictionary (every candidate scored)."""
    rng = random.Random(SEED + 4)
    root = tmp_path_factory.mktemp("pair_lists")
    docs = make_docs(rng, 30000)
    for d in docs:
        d["text"] = make_pair_address(rng)
    build_index(root, docs, "built")
    built_pairs = (root / "built" / "core-search-lexical-buckets" / PAIRS).read_bytes()
    assert len(built_pairs) > 1000  # pairs listed, not only a header
    for name in ("no-pairs", "backfilled"):
        shutil.copytree(root / "built", root / name)
        (root / name / "core-search-lexical-buckets" / PAIRS).unlink()
    shutil.copytree(root / "built", root / "full")
    for name in ("core-search-token-dictionary.bin", POSITIONS, PAIRS):
        (root / "full" / "core-search-lexical-buckets" / name).unlink()
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    servers = {"built": Server(root / "built" / "core-search-manifest.json", overlay),
               "no-pairs": Server(root / "no-pairs" / "core-search-manifest.json", overlay),
               "backfilled": Server(root / "backfilled" / "core-search-manifest.json", overlay,
                                    env=clean_env(NO_COLOR="1", MIRTA_SEARCH_DICTIONARY_BUILD="1")),
               "full": Server(root / "full" / "core-search-manifest.json", overlay)}
    backfilled = servers["backfilled"]
    deadline = time.time() + 120
    while not any("Word pairs built" in line for line in list(backfilled.lines)):
        assert time.time() < deadline and backfilled.proc.poll() is None, backfilled.lines
        time.sleep(0.05)
    assert (root / "backfilled" / "core-search-lexical-buckets" / PAIRS).read_bytes() == built_pairs
    yield rng, docs, servers
    for server in servers.values():
        server.stop()


@pytest.mark.parametrize("variant", ["built", "no-pairs", "backfilled"])
def test_reversed_pairs_answer_as_scoring_every_candidate(pair_lists, variant):
    """Frequent pairs either way round, alone, with a third word and with filters, on the
    index with its word pairs, without them and with those the service wrote."""
    rng, docs, servers = pair_lists
    m = pb2()
    queries = ["kingdom united", "united kingdom", "deutschland berlin", "berlin deutschland", "france paris",
               "paris france", "kingdom london", "london kingdom", "kingdom united london", "london kingdom united",
               "kingdom x united", "united united", "la de", "de la", "rue de la"]
    requests = []
    for query in queries:
        for limit in (1, 10, 100):
            requests.append(m.SearchLocationsRequest(query=query, limit=limit))
        requests.append(m.SearchLocationsRequest(query=query, limit=10,
                                                 attr1_in=rng.sample(range(256), rng.randint(1, 60))))
    with servers[variant].channel() as vc, servers["full"].channel() as fc:
        for r in requests:
            got = unary(vc, "SearchLocations", r, m.SearchLocationsResponse).hits
            want = unary(fc, "SearchLocations", r, m.SearchLocationsResponse).hits
            assert hit_rows(got) == hit_rows(want), r


# Where the documents of the world fixture lie: round both poles, astride the
# antimeridian, in a city, and many on one spot.
def world_position(rng):
    r = rng.random()
    if r < 0.2:
        return rng.uniform(89.99, 89.9999), rng.uniform(-180, 180)
    if r < 0.4:
        return rng.uniform(-89.9999, -89.99), rng.uniform(-180, 180)
    if r < 0.6:
        return rng.uniform(-1, 1), rng.choice([rng.uniform(179.99, 180), rng.uniform(-180, -179.99)])
    if r < 0.8:
        return rng.uniform(51.45, 51.55), rng.uniform(-0.2, 0)
    return 10.0, 20.0


def serve_built_and_every_candidate(root, docs):
    """Indexes `docs` into `root` and serves the index as built and from a copy without
    dictionary, word positions and word pairs (every candidate scored)."""
    build_index(root, docs, "built")
    shutil.copytree(root / "built", root / "full")
    for name in ("core-search-token-dictionary.bin", POSITIONS, PAIRS):
        (root / "full" / "core-search-lexical-buckets" / name).unlink()
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    return (Server(root / "built" / "core-search-manifest.json", overlay),
            Server(root / "full" / "core-search-manifest.json", overlay))


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    """Addresses round the poles, the antimeridian, a city and one spot, a tenth of them
    copies of another (same text, same place: equal scores with any bias) and a tenth
    crowded elsewhere, served as built and without dictionary and word positions."""
    rng = random.Random(SEED + 3)
    root = tmp_path_factory.mktemp("world")
    docs = make_docs(rng, 30000)
    for i, d in enumerate(docs):
        if i and rng.random() < 0.1:
            twin = docs[rng.randrange(i)]
            d["text"], d["lat"], d["lon"] = twin["text"], twin["lat"], twin["lon"]
        elif rng.random() < 0.1:
            # "kingdom" without "united" or "london", crowded round a spot no candidate of
            # those pairs comes near.
            d["text"] = f"{i % 20} Kingdom Way, Berlin, Deutschland"
            d["lat"], d["lon"] = rng.uniform(-30.01, -29.99), rng.uniform(59.99, 60.01)
        else:
            d["text"] = make_address(rng)
            d["lat"], d["lon"] = world_position(rng)
    built, full = serve_built_and_every_candidate(root, docs)
    yield rng, built, full
    built.stop()
    full.stop()


# Bias points on and near the poles, on both sides of the antimeridian, far from every
# document, amid documents far from every candidate, and on the spot many documents
# share; radii from a millimetre to beyond the Earth's size.
WORLD_POINTS = [(90.0, 0.0), (-90.0, 0.0), (89.995, 123.0), (89.9, -179.9), (0.0, 180.0), (0.0, -180.0),
                (0.5, 179.995), (-0.5, -179.995), (-40.0, -140.0), (-30.0, 60.0), (10.0, 20.0), (51.5, -0.12)]
WORLD_RADII = [0.0, 1e-3, 10.0, 5000.0, 1e6, 2.5e7, 1e300]


def biased_answers_alike(built, full, requests):
    """Asserts that `built` answers each biased request as `full` (every candidate
    scored), with hits; returns how many answers the bias moved from those without it."""
    m = pb2()
    moved = 0
    with built.channel() as bc, full.channel() as fc:
        for r in requests:
            hits = unary(fc, "SearchLocations", r, m.SearchLocationsResponse).hits
            want = hit_rows(hits)
            assert want, r
            assert hit_rows(unary(bc, "SearchLocations", r, m.SearchLocationsResponse).hits) == want, r
            plain = m.SearchLocationsRequest(query=r.query, limit=r.limit, attr1_in=r.attr1_in)
            plain_ids = [h.id for h in unary(fc, "SearchLocations", plain, m.SearchLocationsResponse).hits]
            moved += plain_ids != [h.id for h in hits]
    return moved


def test_biases_at_the_poles_the_antimeridian_and_far_away_answer_as_scoring_every_candidate(world):
    """Frequent pairs biased to the edges of the map, with radii from none to the whole
    Earth and ties of text and place, answer as scoring every candidate."""
    rng, built, full = world
    m = pb2()
    queries = ["united kingdom", "kingdom united", "london kingdom", "london united"]
    requests = []
    for i, (lat, lon) in enumerate(WORLD_POINTS):
        for j, radius in enumerate(WORLD_RADII):
            fields = dict(near_latitude=lat, near_longitude=lon, near_radius_m=radius)
            if (i + j) % 4 == 3:  # filters leave the ranking to the intersected candidates
                fields["attr1_in"] = rng.sample(range(256), 64)
            requests.append(m.SearchLocationsRequest(query=queries[(i + j) % len(queries)],
                                                     limit=[1, 10, 100][(i * 7 + j) % 3], **fields))
    moved = biased_answers_alike(built, full, requests)
    # Far points only break ties, yet the ties are many: most answers must still move.
    assert moved > len(requests) // 2, moved


# Two frequent words whose impact lists interleave unevenly: the shortest texts of the
# rarer one lack the other; texts of one length hold both words or only one of them, so
# that the lists' runs of each length share some documents only; either word or both
# repeat (in longer texts, so that they rank among the others); very few hold them side
# by side (fewer than the hits asked for: the others must come from the walk); some hold
# them the other way round, a third word joins a few, and long texts share the capped
# length penalty.
def make_runs_text(rng):
    n = rng.randint(1, 999)
    r = rng.random()
    pad = " lang" * rng.randint(16, 40)  # more than a repeat earns
    if r < 0.04:
        return f"Alpha {n}"
    if r < 0.06:
        return f"Omega {n}"
    if r < 0.50:
        return f"{n} Alpha Street, {rng.randint(1, 99999)} Omega"
    if r < 0.5003:
        return f"{n} Alpha Omega"
    if r < 0.60:
        return f"{n} Omega Road, {rng.randint(1, 99999)} Beta Gardens, Alpha"
    if r < 0.64:
        return f"{n} Alpha Alpha Way, Omega" + pad
    if r < 0.68:
        return f"Omega {n} Alpha Road, Omega" + pad
    if r < 0.70:
        return f"Alpha {n} Omega Alpha Road Omega" + pad + pad
    if r < 0.73:
        return f"{n} Alpha Street, Omega " + "lang " * rng.randint(110, 130)
    if r < 0.77:
        return f"{n} Alpha Street, Gamma {rng.choice(['Omega', 'x Omega'])}"
    if r < 0.87:  # as long as the texts holding both, with one of them only
        return f"{n} Alpha Street, {rng.randint(1, 99999)} Delta"
    if r < 0.92:
        return f"{n} Sigma Street, {rng.randint(1, 99999)} Omega"
    return f"{n} Beta Road, {rng.randint(1, 99999)} Omega"


@pytest.fixture(scope="module")
def impact_runs(tmp_path_factory):
    """Such texts, served as mirta-index built them, without the word pairs file and
    without dictionary (every candidate scored)."""
    rng, root, _ = build_texts(tmp_path_factory, "impact_runs", SEED + 5, make_runs_text)
    shutil.copytree(root / "built", root / "no-pairs")
    (root / "no-pairs" / "core-search-lexical-buckets" / PAIRS).unlink(missing_ok=True)
    shutil.copytree(root / "built", root / "full")
    for name in ("core-search-token-dictionary.bin", POSITIONS, PAIRS):
        (root / "full" / "core-search-lexical-buckets" / name).unlink(missing_ok=True)
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    servers = {name: Server(root / name / "core-search-manifest.json", overlay)
               for name in ("built", "no-pairs", "full")}
    yield rng, servers
    for server in servers.values():
        server.stop()


@pytest.mark.parametrize("variant", ["built", "no-pairs"])
def test_pairs_whose_lists_interleave_unevenly_answer_as_scoring_every_candidate(impact_runs, variant):
    """The walk that meets only the documents both words hold, passing over the rest of
    the rarer word's list by length, answers as scoring every candidate."""
    rng, servers = impact_runs
    m = pb2()
    requests = []
    for query in ("alpha omega", "omega alpha", "alpha omega gamma", "gamma alpha omega", "alpha street omega",
                  "omega alpha omega", "alpha x omega"):
        for limit in (1, 3, 10, 100):
            requests.append(m.SearchLocationsRequest(query=query, limit=limit))
    with servers[variant].channel() as vc, servers["full"].channel() as fc:
        for r in requests:
            want = hit_rows(unary(fc, "SearchLocations", r, m.SearchLocationsResponse).hits)
            assert want, r
            assert hit_rows(unary(vc, "SearchLocations", r, m.SearchLocationsResponse).hits) == want, r
