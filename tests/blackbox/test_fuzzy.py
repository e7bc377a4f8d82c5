"""Typo tolerance against a model of the correction rule: a whole token of 4 or more
characters without postings is replaced by the dictionary token within distance 1
(4 to 7 characters) or 2 (8 or more), closest first, then most postings, then byte
order, skipping replacements whose intersection is empty (8 tries). For autocomplete, a
word being typed of 5 or more characters that no token starts with is then replaced by
the token prefix within distance 1 with the most postings (summed over the tokens that
start with it), then byte order, skipping prefixes whose text finds nothing (8 tries).
The hits must be exactly what the method answers for `corrected_query`, and a query with
nothing to correct must answer as without `fuzzy`."""
import json
import random

import pytest

import search_index as si
from conftest import Server, pb2, unary, write_minimal_data
from test_autocomplete import build_index
from test_search_differential import WORDS, make_docs

SEED = 20261220
MAX_TRIES = 8
MAX_TYPOS = 3
MAX_PREFIX_TRIES = 8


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

    def prefix_sums(self):
        """Every prefix of a token with the postings of the tokens that start with it."""
        if not hasattr(self, "_sums"):
            self._sums = {}
            for t, p in self.postings.items():
                for n in range(1, len(t) + 1):
                    self._sums[t[:n]] = self._sums.get(t[:n], 0) + len(p)
        return self._sums

    def prefix_tries(self, prefix):
        sums = self.prefix_sums()
        if not 5 <= len(prefix) <= 64 or prefix in sums:
            return []
        near = sorted((-n, p.encode("utf-8"), p) for p, n in sums.items()
                      if abs(len(p) - len(prefix)) <= 1 and osa(p, prefix) <= 1)
        return [p for _, _, p in near[:MAX_PREFIX_TRIES]]

    def has_hits(self, text, attr1_in):
        _, whole, prefix = si.autocomplete_terms(text)
        kept = si.completions(self.doc_tokens, prefix)[0] if prefix else None
        return any(all(w in toks for w in whole) and (kept is None or toks & kept)
                   and (not attr1_in or self.docs[n]["attr1"] in attr1_in)
                   for n, toks in enumerate(self.doc_tokens))

    def corrected_autocomplete(self, query, attr1_in=()):
        """(corrected_query, which prefix try found hits or None)."""
        if self.has_hits(query, attr1_in):
            return "", None
        prefix = si.autocomplete_terms(query)[2]
        mended = self.corrected(query, prefix=prefix is not None)
        if (mended and self.has_hits(mended, attr1_in)) or prefix is None:
            return mended, None
        text = mended or query
        start = len(text)
        while start > 0 and si.is_word_char(text[start - 1]):
            start -= 1
        for i, p in enumerate(self.prefix_tries(prefix)):
            tried = text[:start] + p
            if si.autocomplete_terms(tried)[2] == p and self.has_hits(tried, attr1_in):
                return tried, i
        return mended, None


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


def served(root, rng, docs):
    manifest = build_index(root, docs)
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    server = Server(manifest, overlay)
    yield rng, docs, Model(docs), server
    server.stop()


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    rng = random.Random(SEED)
    yield from served(tmp_path_factory.mktemp("fuzzy"), rng, make_docs(rng, 3000))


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


def typed_prefix_query(rng, docs):
    """Up to two words of a text, then a prefix of 5+ characters of a later word, with a
    typo in the prefix (mostly), in a leading word (sometimes), in either or none."""
    words = si.tokens(rng.choice(docs)["text"])
    long = [i for i, w in enumerate(words) if len(w) >= 5]
    if not long:
        return None
    last = rng.choice(long)
    lead = words[max(0, last - rng.randint(0, 2)):last]
    prefix = words[last][:rng.randint(5, len(words[last]))]
    if rng.random() < 0.85:
        prefix = typo(rng, prefix)
    if lead and rng.random() < 0.2:
        i = rng.randrange(len(lead))
        if len(lead[i]) >= 4:
            lead[i] = typo(rng, lead[i])
    q = rng.choice([" ", ", "]).join(w.upper() if rng.random() < 0.2 else w for w in lead + [prefix])
    return q if si.autocomplete_terms(q)[2] else None


@pytest.fixture(scope="module")
def near_corpus(tmp_path_factory):
    """Texts over the usual words and two misspellings of each long one, so that a typed
    prefix often lies near two families of tokens, and one can miss where the other finds."""
    rng = random.Random(SEED + 1)
    words = list(WORDS) + [typo(rng, w) for w in WORDS if len(w) >= 5 for _ in range(2)]
    docs = [{"id": n + 1, "lat": rng.uniform(47, 55), "lon": rng.uniform(6, 15), "attr1": rng.randrange(8),
             "text": " ".join(rng.choice(words) for _ in range(rng.randint(1, 5)))} for n in range(1500)]
    yield from served(tmp_path_factory.mktemp("fuzzy-near"), rng, docs)


def test_autocomplete_mends_the_word_being_typed_as_the_model(near_corpus):
    rng, docs, model, server = near_corpus
    m = pb2()
    mended, later_tries = 0, 0
    with server.channel() as ch:
        for i in range(500):
            query = typed_prefix_query(rng, docs)
            if query is None:
                continue
            # A filter of one attr1 value leaves some prefixes without a hit.
            attr1_in = [rng.randrange(8)] if rng.random() < 0.4 else []
            fuzzy = unary(ch, "AutocompleteLocations",
                          m.SearchLocationsRequest(query=query, limit=10, fuzzy=True, attr1_in=attr1_in),
                          m.SearchLocationsResponse)
            want, tried = model.corrected_autocomplete(query, attr1_in)
            assert fuzzy.corrected_query == want, f"query {i}: {query!r} {attr1_in}"
            expected = unary(ch, "AutocompleteLocations",
                             m.SearchLocationsRequest(query=want or query, limit=10, attr1_in=attr1_in),
                             m.SearchLocationsResponse)
            assert rows(fuzzy.hits) == rows(expected.hits), query
            if tried is not None:
                assert fuzzy.hits
                mended += 1
                later_tries += tried > 0
    # The queries reached the prefix step and its passing over of prefixes that find nothing.
    assert mended > 100 and later_tries > 0, (mended, later_tries)


def test_mirta_query_prints_the_mended_word_being_typed(near_corpus):
    _, docs, model, server = near_corpus
    from test_reverse import mirta_query
    word = next(t for d in docs for t in si.tokens(d["text"]) if len(t) >= 7 and t.isascii())
    typed = word[0] + word[2] + word[1] + word[3:6]
    want, _ = model.corrected_autocomplete(typed)
    assert want
    done = mirta_query("--addr", server.addr, "complete", typed, "--fuzzy")
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(f"showing results for: {want}\n")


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
