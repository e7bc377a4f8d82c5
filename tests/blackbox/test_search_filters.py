"""SearchLocations and AutocompleteLocations with filters against the plain model: the
answer must be the model's best hits among the qualifying documents only (sets of attr1
and attr3 values, boxes across the antimeridian and up to the poles), through the full
scan, the ranking that stops early and autocomplete. And the INVALID_ARGUMENT answers."""
import random

import grpc
import pytest

import geo_model as gm
import search_index as si
from conftest import Server, pb2, unary, write_minimal_data
from test_autocomplete import build_index
from test_search_differential import DENSE_WORDS, SEPARATORS, make_docs, make_query, variant

SEED = 20261218


def spread(rng, docs):
    """Moves the documents over the whole globe: the poles, both sides of the antimeridian."""
    for d in docs:
        r = rng.random()
        if r < 0.15:
            d["lat"], d["lon"] = rng.uniform(80, 90), rng.uniform(-180, 180)
        elif r < 0.3:
            d["lat"], d["lon"] = rng.uniform(-30, 30), rng.choice([rng.uniform(170, 180), rng.uniform(-180, -170)])
        else:
            d["lat"], d["lon"] = rng.uniform(-89, 89), rng.uniform(-180, 180)
        d["attr1"] = rng.randrange(6)
        d["attr3"] = rng.choice([65535, rng.randrange(8)])
    return docs


def dense_text(rng):
    words = [variant(rng, rng.choice(DENSE_WORDS)) for _ in range(rng.randint(1, 5))]
    if rng.random() < 0.5:
        words.insert(0, "main")  # tens of thousands of candidates, thousands after most filters
    text = words[0]
    for w in words[1:]:
        text += rng.choice(SEPARATORS) + w
    return text


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """Built by mirta-index (so with its dictionary): a varied part for the model and a
    dense part whose frequent words have the tens of thousands of candidates at which
    the ranking stops early."""
    rng = random.Random(SEED)
    root = tmp_path_factory.mktemp("filters")
    docs = make_docs(rng, 2500)
    for i in range(30000):
        docs.append({"id": 10**9 + i, "lat": 0.0, "lon": 0.0, "text": dense_text(rng)})
    spread(rng, docs)
    manifest = build_index(root, docs)
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    server = Server(manifest, overlay)
    doc_tokens = [set(si.tokens(d["text"])) for d in docs]
    yield rng, docs, doc_tokens, server
    server.stop()


def random_filters(rng):
    attr1 = rng.sample(range(7), rng.randint(1, 4)) if rng.random() < 0.4 else []
    attr3 = rng.sample([-1] + list(range(9)), rng.randint(1, 5)) if rng.random() < 0.4 else []
    box = gm.random_box(rng) if rng.random() < 0.5 or not (attr1 or attr3) else None
    return attr1, attr3, box


def broad_filters(rng):
    """Filters that keep most documents, so a frequent word keeps enough candidates for
    the ranking that stops early."""
    r = rng.random()
    if r < 0.4:
        return rng.sample(range(6), rng.randint(4, 5)), [], None
    if r < 0.7:
        return [], [], (-180.0, -75.0, 180.0, 90.0)
    return [], [], (-100.0, -90.0, 179.0, 90.0)


def rows(hits):
    return [(h.id, h.score) for h in hits]


def test_search_answers_the_best_among_qualifying_documents(corpus):
    rng, docs, doc_tokens, server = corpus
    m = pb2()
    compared = with_hits = 0
    with server.channel() as ch:
        for i in range(300):
            frequent = i % 4 == 0
            query = rng.choice(["main", "main", "main street", "berlin"]) if frequent else make_query(rng, docs)
            attr1, attr3, box = broad_filters(rng) if frequent else random_filters(rng)
            limit = rng.choice([1, 5, 10, 100])
            bias, fields = si.random_bias(rng, docs) if i % 3 == 0 else (None, {})
            fields.update(gm.filter_fields(m, attr1, attr3, box))
            got = unary(ch, "SearchLocations", m.SearchLocationsRequest(query=query, limit=limit, **fields),
                        m.SearchLocationsResponse).hits
            only = [toks if gm.qualifies(d, attr1, attr3, box) else set() for d, toks in zip(docs, doc_tokens)]
            want = si.rank(docs, query, limit, bias, only)
            assert rows(got) == [(docs[n]["id"], s) for n, s in want], \
                f"query {i}: {query!r} attr1 {attr1} attr3 {attr3} box {box} limit {limit} bias {bias}"
            compared += 1
            with_hits += bool(want)
    assert with_hits > 100


def test_autocomplete_answers_the_best_among_qualifying_documents(corpus):
    rng, docs, doc_tokens, server = corpus
    m = pb2()
    with_hits = 0
    with server.channel() as ch:
        for i in range(300):
            text = rng.choice(docs)["text"]
            query = text[:rng.randint(2, max(2, min(len(text), 20)))]
            if len(query.strip()) < 2:
                continue
            attr1, attr3, box = random_filters(rng)
            fields = gm.filter_fields(m, attr1, attr3, box)
            got = unary(ch, "AutocompleteLocations", m.SearchLocationsRequest(query=query, limit=10, **fields),
                        m.SearchLocationsResponse).hits
            only = [toks if gm.qualifies(d, attr1, attr3, box) else set() for d, toks in zip(docs, doc_tokens)]
            want = si.complete_rank(docs, query, 10, None, only)
            assert rows(got) == [(docs[n]["id"], s) for n, s in want], \
                f"{query!r} attr1 {attr1} attr3 {attr3} box {box}"
            with_hits += bool(want)
    assert with_hits > 100


def test_no_filter_and_an_everything_box_answer_alike(corpus):
    """An empty set is no filter, and a box of the whole globe keeps every document."""
    _, _, _, server = corpus
    m = pb2()
    with server.channel() as ch:
        for query in ("main", "street berlin", "οδος"):
            plain = unary(ch, "SearchLocations", m.SearchLocationsRequest(query=query, limit=50),
                          m.SearchLocationsResponse).hits
            boxed = unary(ch, "SearchLocations", m.SearchLocationsRequest(
                query=query, limit=50, attr1_in=[], within=m.BoundingBox(west=-180, south=-90, east=180, north=90)),
                m.SearchLocationsResponse).hits
            assert plain and rows(plain) == rows(boxed)


@pytest.mark.parametrize("method", ["SearchLocations", "AutocompleteLocations"])
@pytest.mark.parametrize("fields, message", [
    (dict(attr1_in=list(range(65))), "attr1_in holds more than 64 values"),
    (dict(attr3_in=list(range(100))), "attr3_in holds more than 64 values"),
    (dict(within=dict(west=float("nan"), south=0, east=1, north=1)), "within.west must be a finite number"),
    (dict(within=dict(west=0, south=0, east=float("inf"), north=1)), "within.east must be a finite number"),
    (dict(within=dict(west=0, south=-91, east=1, north=1)), "within.south must be a latitude between -90 and 90"),
    (dict(within=dict(west=0, south=0, east=1, north=90.01)), "within.north must be a latitude between -90 and 90"),
])
def test_invalid_filters_are_refused_naming_the_field(corpus, method, fields, message):
    _, _, _, server = corpus
    m = pb2()
    if "within" in fields:
        fields = dict(within=m.BoundingBox(**fields["within"]))
    with server.channel() as ch, pytest.raises(grpc.RpcError) as failure:
        unary(ch, method, m.SearchLocationsRequest(query="main", **fields), m.SearchLocationsResponse)
    assert failure.value.code() == grpc.StatusCode.INVALID_ARGUMENT
    assert failure.value.details() == message


@pytest.mark.parametrize("method", ["SearchLocations", "AutocompleteLocations"])
def test_large_boxes_that_frequent_words_mostly_miss(corpus, method):
    """Boxes holding too many documents for a mask up front, outside which most candidates
    of a frequent word lie: the walk refuses hundreds on their records, then passes over
    the rest through a mask made part way, and must still answer as the model."""
    rng, docs, doc_tokens, server = corpus
    m = pb2()
    boxes = [(-180.0, 80.0, 180.0, 90.0), (170.0, -30.0, -170.0, 30.0), (-60.0, -89.0, 20.0, 10.0)]
    queries = ["main", "main street", "berlin"] if method == "SearchLocations" else ["ma", "mai", "main s", "be"]
    rank = si.rank if method == "SearchLocations" else si.complete_rank
    with_hits = 0
    with server.channel() as ch:
        for box in boxes:
            for query in queries:
                for attr1 in ([], [0, 1, 2, 3, 4]):
                    limit = rng.choice([1, 10, 100])
                    fields = gm.filter_fields(m, attr1, [], box)
                    got = unary(ch, method, m.SearchLocationsRequest(query=query, limit=limit, **fields),
                                m.SearchLocationsResponse).hits
                    only = [toks if gm.qualifies(d, attr1, [], box) else set() for d, toks in zip(docs, doc_tokens)]
                    want = rank(docs, query, limit, None, only)
                    assert rows(got) == [(docs[n]["id"], s) for n, s in want], \
                        f"{query!r} attr1 {attr1} box {box} limit {limit}"
                    with_hits += bool(want)
    assert with_hits > len(boxes) * len(queries)


@pytest.fixture(scope="module")
def far_box(tmp_path_factory):
    """Twelve thousand documents of two words outside a box that holds a seventh of all
    documents, mostly others: too many for a mask up front, and nearly every candidate of
    the two words is refused."""
    rng = random.Random(SEED + 2)
    root = tmp_path_factory.mktemp("far_box")
    docs = []
    for i in range(14000):
        inside = i % 7 == 0
        words = ["main", "street"] if not inside or rng.random() < 0.03 else ["other", "place"]
        words += [rng.choice(DENSE_WORDS) for _ in range(rng.randint(0, 3))]
        rng.shuffle(words)
        lat, lon = (rng.uniform(10, 20), rng.uniform(10, 20)) if inside else (rng.uniform(-60, 60), rng.uniform(-170, 0))
        docs.append({"id": 3 * 10**9 + i, "lat": lat, "lon": lon, "text": " ".join(words),
                     "attr1": rng.randrange(3), "attr3": 65535})
    manifest = build_index(root, docs)
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    server = Server(manifest, overlay)
    yield docs, [set(si.tokens(d["text"])) for d in docs], server
    server.stop()


def test_a_box_that_most_candidates_of_two_words_miss(far_box):
    """The ranking by word bounds meets the refused candidates one cache miss each and
    leaves them to the full scan part way: the answer stays the model's."""
    docs, doc_tokens, server = far_box
    m = pb2()
    with server.channel() as ch:
        for query, box, limit in [("main street", (10.0, 10.0, 20.0, 20.0), 10),
                                  ("street main", (10.0, 10.0, 20.0, 20.0), 100),
                                  ("main street", (15.0, 10.0, 20.0, 15.0), 10),
                                  ("main street", (30.0, -80.0, 40.0, 80.0), 10)]:
            got = unary(ch, "SearchLocations",
                        m.SearchLocationsRequest(query=query, limit=limit, **gm.filter_fields(m, (), (), box)),
                        m.SearchLocationsResponse).hits
            only = [toks if gm.qualifies(d, (), (), box) else set() for d, toks in zip(docs, doc_tokens)]
            want = si.rank(docs, query, limit, None, only)
            assert rows(got) == [(docs[n]["id"], s) for n, s in want], f"{query!r} box {box} limit {limit}"


@pytest.fixture(scope="module")
def selective(tmp_path_factory):
    """Attribute values that each only a few documents hold (1 to 3 percent), so sets of
    one or two of them are answered through the index's attribute lists, beside frequent
    words with tens of thousands of candidates."""
    rng = random.Random(SEED + 1)
    root = tmp_path_factory.mktemp("selective")
    docs = make_docs(rng, 2500)
    for i in range(30000):
        docs.append({"id": 2 * 10**9 + i, "lat": 0.0, "lon": 0.0, "text": dense_text(rng)})
    spread(rng, docs)
    for d in docs:
        d["attr1"] = rng.randrange(40)
        d["attr3"] = rng.choice([65535, rng.randrange(64)])
    manifest = build_index(root, docs)
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    server = Server(manifest, overlay)
    doc_tokens = [set(si.tokens(d["text"])) for d in docs]
    yield rng, docs, doc_tokens, server, manifest.parent
    server.stop()


def selective_filters(rng):
    attr1 = rng.sample(range(41), rng.randint(1, 2)) if rng.random() < 0.5 else []
    attr3 = rng.sample([-1] + list(range(65)), rng.randint(1, 2)) if not attr1 or rng.random() < 0.3 else []
    if attr3 == [-1]:
        attr3 = [rng.randrange(64)]  # half of all documents: no longer selective
    box = (-180.0, -80.0, 180.0, 90.0) if rng.random() < 0.3 else None
    return attr1, attr3, box


def selective_request(rng, docs):
    if rng.random() < 0.5:
        method = "SearchLocations"
        query = rng.choice(["main", "main", "main street", "berlin", "straße", "rue"]) \
            if rng.random() < 0.7 else make_query(rng, docs)
    else:
        method = "AutocompleteLocations"
        query = rng.choice(["ma", "mai", "main st", "be", "str", "main 1"]) \
            if rng.random() < 0.7 else rng.choice(docs)["text"][:rng.randint(2, 12)]
    return method, query


def test_selective_sets_answer_the_best_among_qualifying_documents(selective):
    rng, docs, doc_tokens, server, _ = selective
    m = pb2()
    with_hits = 0
    with server.channel() as ch:
        for i in range(200):
            method, query = selective_request(rng, docs)
            if len(query.strip()) < 2:
                continue
            attr1, attr3, box = selective_filters(rng)
            limit = rng.choice([1, 10, 100])
            bias, fields = si.random_bias(rng, docs) if i % 4 == 0 else (None, {})
            fields.update(gm.filter_fields(m, attr1, attr3, box))
            got = unary(ch, method, m.SearchLocationsRequest(query=query, limit=limit, **fields),
                        m.SearchLocationsResponse).hits
            only = [toks if gm.qualifies(d, attr1, attr3, box) else set() for d, toks in zip(docs, doc_tokens)]
            rank = si.rank if method == "SearchLocations" else si.complete_rank
            want = rank(docs, query, limit, bias, only)
            assert rows(got) == [(docs[n]["id"], s) for n, s in want], \
                f"{method} {query!r} attr1 {attr1} attr3 {attr3} box {box} limit {limit} bias {bias}"
            with_hits += bool(want)
    assert with_hits > 100


def test_sets_asked_again_after_others_answer_alike(selective):
    """A mask of one set, kept for the next request with it, is never taken for another:
    requests with different selective sets, each asked again after the others."""
    rng, docs, doc_tokens, server, _ = selective
    m = pb2()
    requests = []
    while len(requests) < 12:
        method, query = selective_request(rng, docs)
        attr1, attr3, _ = selective_filters(rng)
        if len(query.strip()) >= 2:
            requests.append((method, query, attr1, attr3))
    order = [i for round_ in range(3) for i in rng.sample(range(len(requests)), len(requests))]
    wanted = {}
    with server.channel() as ch:
        for i in order:
            method, query, attr1, attr3 = requests[i]
            got = unary(ch, method, m.SearchLocationsRequest(query=query, limit=10,
                                                             **gm.filter_fields(m, attr1, attr3, None)),
                        m.SearchLocationsResponse).hits
            if i not in wanted:
                only = [toks if gm.qualifies(d, attr1, attr3, None) else set() for d, toks in zip(docs, doc_tokens)]
                rank = si.rank if method == "SearchLocations" else si.complete_rank
                wanted[i] = [(docs[n]["id"], s) for n, s in rank(docs, query, 10, None, only)]
            assert rows(got) == wanted[i], f"{method} {query!r} attr1 {attr1} attr3 {attr3}"
    assert sum(map(bool, wanted.values())) > 3


def test_missing_or_damaged_attribute_lists_change_no_answer(selective):
    """An index built before the attribute lists, or lists that belong to other documents
    or are cut short, answer as the lists do: from the records."""
    rng, docs, _, server, index_dir = selective
    m = pb2()
    path = index_dir / "core-search-lexical-buckets" / "core-search-attribute-lists.bin"
    lists = path.read_bytes()
    requests = []
    while len(requests) < 40:
        method, query = selective_request(rng, docs)
        if len(query.strip()) < 2:
            continue
        attr1, attr3, box = selective_filters(rng)
        requests.append((method, m.SearchLocationsRequest(query=query, limit=10,
                                                           **gm.filter_fields(m, attr1, attr3, box))))

    def answers():
        with server.channel() as ch:
            return [rows(unary(ch, method, r, m.SearchLocationsResponse).hits) for method, r in requests]

    def replace(content):
        staged = path.with_suffix(".tmp")
        if content is None:
            path.unlink()
        else:
            staged.write_bytes(content)
            staged.replace(path)

    expected = answers()
    assert sum(map(bool, expected)) > 10
    other_count = bytearray(lists)
    other_count[16] ^= 1  # the document count of another index
    shuffled = bytearray(lists)
    shuffled[-8:] = (0xFFFFFFFF).to_bytes(4, "little") * 2  # a document number beyond the index
    try:
        for content in (None, lists[:len(lists) // 2], bytes(other_count), bytes(shuffled)):
            replace(content)
            assert answers() == expected
    finally:
        replace(lists)
