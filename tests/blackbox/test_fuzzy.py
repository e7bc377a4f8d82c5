"""Typo tolerance against a model of the correction rule: a whole token of 4 or more
characters without postings is replaced by the dictionary token within distance 1
(4 to 7 characters) or 2 (8 or more), closest first, then most postings, then byte
order, skipping replacements whose intersection is empty (8 tries). The hits must be
exactly what the method answers for `corrected_query`, and a query with nothing to
correct must answer as without `fuzzy`."""
import json
import random

import pytest

import search_index as si
from conftest import Server, pb2, unary, write_minimal_data
from test_autocomplete import build_index
from test_search_differential import make_docs

SEED = 20261220
MAX_TRIES = 8
MAX_TYPOS = 3


def osa(a, b):
    d = [[0] * (len(b) + 1) for _ in range(len(a) + 1)]
    for i in range(len(a) + 1):
        d[i][0] = i
    for j in range(len(b) + 1):
        d[0][j] = j
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1]))
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                d[i][j] = min(d[i][j], d[i - 2][j - 2] + 1)
    return d[-1][-1]


class Model:
    def __init__(self, docs):
        self.docs = docs
        self.doc_tokens = [set(si.tokens(d["text"])) for d in docs]
        self.postings = {}
        for n, toks in enumerate(self.doc_tokens):
            for t in toks:
                self.postings.setdefault(t, set()).add(n)

    def corrections(self, whole):
        """The replacements for the whole tokens (AND-list order), or {} when none apply."""
        missing = [t for t in whole if t not in self.postings]
        if not missing or len(missing) > MAX_TYPOS:
            return {}
        kept = [self.postings[t] for t in whole if t in self.postings]
        out = {}
        for t in missing:
            if not 4 <= len(t) <= 64:
                return {}
            k = 2 if len(t) >= 8 else 1
            near = sorted((osa(t, w), -len(p), w.encode("utf-8"), w) for w, p in self.postings.items()
                          if abs(len(w) - len(t)) <= k and osa(t, w) <= k)
            for _, _, _, w in near[:MAX_TRIES]:
                if set.intersection(self.postings[w], *kept):
                    kept.append(self.postings[w])
                    out[t] = w
                    break
            else:
                return {}
        return out

    def corrected(self, query, prefix=False):
        whole = si.autocomplete_terms(query)[1] if prefix else si.and_tokens(query)
        fixes = self.corrections(whole)
        if not fixes:
            return ""
        out, pos, runs = [], 0, []
        i = 0
        while i < len(query):
            if si.is_word_char(query[i]):
                j = i
                while j < len(query) and si.is_word_char(query[j]):
                    j += 1
                runs.append((i, j))
                i = j
            else:
                i += 1
        if prefix and runs:
            runs.pop()
        for b, e in runs:
            low = query[b:e].lower()
            if low in fixes:
                out.append(query[pos:b] + fixes[low])
                pos = e
        return "".join(out) + query[pos:]


def typo(rng, word):
    """One random edit: insert, delete, substitute or transpose."""
    i = rng.randrange(len(word))
    letters = "abcdefghijklmnopqrstuvwxyzäöüéß"
    kind = rng.randrange(4)
    if kind == 0:
        return word[:i] + rng.choice(letters) + word[i:]
    if kind == 1:
        return word[:i] + word[i + 1:]
    if kind == 2:
        return word[:i] + rng.choice(letters) + word[i + 1:]
    i = min(i, len(word) - 2)
    return word[:i] + word[i + 1] + word[i] + word[i + 2:]


def typo_query(rng, docs):
    words = si.tokens(rng.choice(docs)["text"]) or ["berlin"]
    start = rng.randrange(len(words))
    words = words[start:start + rng.randint(1, 3)]
    for _ in range(rng.choice([0, 1, 1, 1, 2])):
        long = [i for i, w in enumerate(words) if len(w) >= 4]
        if long:
            i = rng.choice(long)
            words[i] = typo(rng, words[i])
    q = rng.choice([" ", ", "]).join(w.upper() if rng.random() < 0.2 else w for w in words)
    return q if len(q.strip()) >= 2 else q + " main"


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    rng = random.Random(SEED)
    root = tmp_path_factory.mktemp("fuzzy")
    docs = make_docs(rng, 3000)
    manifest = build_index(root, docs)
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    server = Server(manifest, overlay)
    yield rng, docs, Model(docs), server
    server.stop()


def rows(hits):
    return [(h.id, h.score, h.text) for h in hits]


def test_search_corrects_as_the_model_and_answers_the_corrected_query(corpus):
    rng, docs, model, server = corpus
    m = pb2()
    corrected_count = 0
    with server.channel() as ch:
        for i in range(400):
            query = typo_query(rng, docs)
            limit = rng.choice([1, 10, 50])
            fuzzy = unary(ch, "SearchLocations", m.SearchLocationsRequest(query=query, limit=limit, fuzzy=True),
                          m.SearchLocationsResponse)
            plain = unary(ch, "SearchLocations", m.SearchLocationsRequest(query=query, limit=limit),
                          m.SearchLocationsResponse)
            want = model.corrected(query)
            assert fuzzy.corrected_query == want, f"query {i}: {query!r}"
            if want:
                corrected_count += 1
                again = unary(ch, "SearchLocations", m.SearchLocationsRequest(query=want, limit=limit),
                              m.SearchLocationsResponse)
                assert rows(fuzzy.hits) == rows(again.hits) and again.hits, query
                expected = si.rank(docs, want, limit, None, model.doc_tokens)
                assert [h.id for h in fuzzy.hits] == [docs[n]["id"] for n, _ in expected]
                assert not plain.hits  # only a query that finds nothing is mended
            else:
                assert rows(fuzzy.hits) == rows(plain.hits), query
                assert plain.corrected_query == ""
    assert corrected_count > 80


def test_autocomplete_mends_whole_words_only(corpus):
    rng, docs, model, server = corpus
    m = pb2()
    corrected_count = 0
    with server.channel() as ch:
        for i in range(200):
            query = typo_query(rng, docs) + " " + rng.choice(["ma", "str", "be", "ber", "ri"])
            fuzzy = unary(ch, "AutocompleteLocations", m.SearchLocationsRequest(query=query, limit=10, fuzzy=True),
                          m.SearchLocationsResponse)
            plain = unary(ch, "AutocompleteLocations", m.SearchLocationsRequest(query=query, limit=10),
                          m.SearchLocationsResponse)
            want = model.corrected(query, prefix=True) if not plain.hits else ""
            assert fuzzy.corrected_query == want, f"query {i}: {query!r}"
            if want:
                corrected_count += 1
                assert want.endswith(query.split()[-1])  # the word being typed is kept
                again = unary(ch, "AutocompleteLocations", m.SearchLocationsRequest(query=want, limit=10),
                              m.SearchLocationsResponse)
                assert rows(fuzzy.hits) == rows(again.hits)
            else:
                assert rows(fuzzy.hits) == rows(plain.hits)
    assert corrected_count > 20


@pytest.mark.parametrize("query", ["berl", "bxrlin", "a bxrlin", "MÜLLLER platz", "zzzzzzzzzz"])
def test_short_far_or_unmatched_words_stay_as_typed(corpus, query):
    """Words near the edges of the rule (4 characters, two edits in a short word, a
    tripled letter, nothing near at all): the model decides, and what is not mended
    answers as without `fuzzy`."""
    _, docs, model, server = corpus
    m = pb2()
    with server.channel() as ch:
        fuzzy = unary(ch, "SearchLocations", m.SearchLocationsRequest(query=query, fuzzy=True),
                      m.SearchLocationsResponse)
        want = model.corrected(query)
        assert fuzzy.corrected_query == want
        if not want:
            plain = unary(ch, "SearchLocations", m.SearchLocationsRequest(query=query), m.SearchLocationsResponse)
            assert rows(fuzzy.hits) == rows(plain.hits)


def test_mirta_query_prints_the_corrected_query_and_applies_filters(corpus):
    _, docs, model, server = corpus
    from test_reverse import mirta_query
    word = next(t for d in docs for t in si.tokens(d["text"]) if len(t) >= 6 and t.isascii())
    broken = word[0] + word[2] + word[1] + word[3:]
    want = model.corrected(broken)
    assert want
    table = mirta_query("--addr", server.addr, "search", broken, "--fuzzy")
    assert table.returncode == 0, table.stderr
    assert table.stdout.startswith(f"showing results for: {want}\n")
    m = pb2()
    done = mirta_query("--addr", server.addr, "search", word, "--attr1", "1,2,3", "--bbox", "-180,-90,180,51",
                       "--limit", "20", "--json")
    assert done.returncode == 0, done.stderr
    with server.channel() as ch:
        expected = unary(ch, "SearchLocations", m.SearchLocationsRequest(
            query=word, limit=20, attr1_in=[1, 2, 3], within=m.BoundingBox(west=-180, south=-90, east=180, north=51)),
            m.SearchLocationsResponse)
    got = json.loads(done.stdout)
    assert got["corrected_query"] == ""
    assert [h["id"] for h in got["hits"]] == [h.id for h in expected.hits]
