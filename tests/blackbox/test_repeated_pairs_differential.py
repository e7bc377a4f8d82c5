"""Pairs of frequent words whose best hits repeat one of them ("Plaza de Espana 8, Sevilla,
Espana"): the walk before intersecting, on an index with and without its word pairs,
answers as scoring every candidate (an index without dictionary)."""
import random
import shutil

import pytest

from conftest import Server, pb2, unary, write_minimal_data
from test_search_differential import PAIRS, POSITIONS, SEED, build_index, hit_rows, make_docs

CITIES = ["Madrid", "Madrid", "Madrid", "Sevilla", "Leon", "Vigo", "Valencia"]
STREET_TYPES = ["Calle", "Plaza", "Paseo"]
# Street names that repeat the country or the city, or neither; a few repeat "de" too.
STREET_NAMES = ["de Espana", "de Espana", "Mayor", "de la Paz", "Real", "de Madrid", "del Sol", "de Alcala",
                "Nueva", "Espana"]
WORDS = ["de", "espana", "madrid", "sevilla", "calle", "plaza", "la", "leon", "paseo", "real"]


def make_spanish_address(rng):
    city = rng.choice(CITIES)
    n = rng.randint(1, 199)
    name = rng.choice(STREET_NAMES) if rng.random() > 0.01 else "de la Reina de Espana"
    text = f"{rng.choice(STREET_TYPES)} {name} {n}, {rng.randint(10000, 52999)} {city}, Espana"
    r = rng.random()
    if r < 0.01:
        return f"Espana de {city} {n}"  # the country before "de", short
    if r < 0.02:
        return f"{city} Espana {n}"  # city and country side by side, repeating nothing
    if r < 0.03:
        return f"{city} de {city}, Espana, Espana de Espana"  # every word repeated
    if r < 0.05:
        return text + " " + "lang " * rng.randint(10, 40) + rng.choice(["Espana", "de Espana", "Madrid"])
    if r < 0.06:
        return f"Espana {n}"
    return text


@pytest.fixture(scope="module")
def repeated(tmp_path_factory):
    """Spanish addresses served as built, without word pairs, and without dictionary."""
    rng = random.Random(SEED + 5)
    root = tmp_path_factory.mktemp("repeated")
    docs = make_docs(rng, 50000)
    for d in docs:
        d["text"] = make_spanish_address(rng)
    build_index(root, docs, "built")
    shutil.copytree(root / "built", root / "no-pairs")
    (root / "no-pairs" / "core-search-lexical-buckets" / PAIRS).unlink()
    shutil.copytree(root / "built", root / "full")
    for name in ("core-search-token-dictionary.bin", POSITIONS, PAIRS):
        (root / "full" / "core-search-lexical-buckets" / name).unlink()
    (root / "overlay").mkdir()
    _, overlay = write_minimal_data(root / "overlay")
    servers = {name: Server(root / name / "core-search-manifest.json", overlay)
               for name in ("built", "no-pairs", "full")}
    yield rng, docs, servers
    for server in servers.values():
        server.stop()


@pytest.mark.parametrize("variant", ["built", "no-pairs"])
def test_pairs_whose_best_hits_repeat_a_word_answer_as_scoring_every_candidate(repeated, variant):
    """Both orders of the frequent pairs, triples, limits that end amid equal scores,
    filters and a bias."""
    rng, docs, servers = repeated
    m = pb2()
    requests = []
    for a in ("de", "espana", "madrid"):
        for b in ("de", "espana", "madrid", "sevilla", "calle", "la"):
            if a != b:
                for query in (f"{a} {b}", f"{b} {a}"):
                    requests += [m.SearchLocationsRequest(query=query, limit=limit) for limit in (1, 10, 100)]
    for _ in range(60):
        words = rng.sample(WORDS, rng.choice([2, 2, 3]))
        fields = {}
        if rng.random() < 0.2:
            fields["attr1_in"] = rng.sample(range(256), rng.randint(1, 60))
        elif rng.random() < 0.2:
            near = rng.choice(docs)
            fields = dict(near_latitude=near["lat"], near_longitude=near["lon"], near_radius_m=5000.0)
        requests.append(m.SearchLocationsRequest(query=" ".join(words), limit=rng.choice([1, 10, 37]), **fields))
    with servers[variant].channel() as vc, servers["full"].channel() as fc:
        for r in requests:
            want = hit_rows(unary(fc, "SearchLocations", r, m.SearchLocationsResponse).hits)
            assert hit_rows(unary(vc, "SearchLocations", r, m.SearchLocationsResponse).hits) == want, r
