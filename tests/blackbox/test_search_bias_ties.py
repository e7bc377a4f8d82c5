"""Biased searches whose best hits tie by the thousand without the bias, so that the bias
alone orders them: a point far from every candidate, at a pole or on the antimeridian, or
amid a crowd of other documents, with radii from none to beyond the Earth. The rankings
that stop early (by word facts and each candidate's own distance) answer as scoring every
candidate."""
import math
import random

import pytest

from conftest import pb2
from test_search_differential import SEED, biased_answers_alike, make_docs, serve_built_and_every_candidate

# Street names of many lengths: the texts spread over many bounds, a few hundred each.
STREETS = ["Park Close", "Elm Row", "High Street", "Manor Road", "Old Kent Road", "Kingsland High Street",
           "Upper Richmond Road West", "St", "Church Lane", "Queen Elizabeth Avenue"]
CROWD = (10.0, 20.0)
ADDRESS = 3  # the attr1 of most documents


def tied_document(rng, d):
    d["attr1"] = ADDRESS if rng.random() < 0.9 else rng.randrange(256)
    r = rng.random()
    if r < 0.12:
        # A crowd of other documents on one spot: the nearest documents of a point there
        # hold no candidate and reach only metres.
        d["text"] = f"{rng.randint(1, 99)} Hauptstraße, Berlin, Deutschland"
        d["lat"], d["lon"] = CROWD[0] + rng.uniform(-1e-3, 1e-3), CROWD[1] + rng.uniform(-1e-3, 1e-3)
        return
    if r < 0.13:
        # Candidates of longer texts a little beyond the crowd: nearer a point beside it
        # than any of the ties, which the bias lifts above them.
        d["text"] = f"{rng.randint(1, 999)} {rng.choice(STREETS)}, London, United Kingdom"
        d["lat"], d["lon"] = rng.uniform(9.90, 9.95), rng.uniform(19.95, 20.05)
        return
    if r < 0.5:
        # The shortest text of the pair: all of these tie without a bias.
        d["text"] = f"{rng.randint(1, 9)} Elm Row, London, United Kingdom"
    elif r < 0.55:
        d["text"] = f"United Kingdom, {rng.randint(1, 9)} Elm Row, London"  # the pair, not in query order
    elif r < 0.6:
        d["text"] = f"{rng.randint(1, 9)} Park Close, London, United Kingdom " + "lang " * rng.randint(20, 120)
    else:
        d["text"] = f"{rng.randint(1, 999)} {rng.choice(STREETS)}, London, United Kingdom"
    p = rng.random()
    if p < 0.1:
        d["lat"], d["lon"] = rng.uniform(89.9, 89.9999), rng.uniform(-180, 180)
    elif p < 0.2:
        d["lat"], d["lon"] = rng.uniform(-1, 1), rng.choice([rng.uniform(179.9, 180), rng.uniform(-180, -179.9)])
    else:  # anywhere on the sphere, evenly
        d["lat"], d["lon"] = math.degrees(math.asin(rng.uniform(-1, 1))), rng.uniform(-180, 180)


@pytest.fixture(scope="module")
def ties(tmp_path_factory):
    """Such addresses, a tenth of them copies of another (same text, same place: equal
    scores with any bias), served as built and without dictionary, word positions and
    word pairs (every candidate scored)."""
    rng = random.Random(SEED + 5)
    root = tmp_path_factory.mktemp("bias_ties")
    docs = make_docs(rng, 24000)
    for i, d in enumerate(docs):
        if i and rng.random() < 0.1:
            twin = docs[rng.randrange(i)]
            d["text"], d["lat"], d["lon"] = twin["text"], twin["lat"], twin["lon"]
        else:
            tied_document(rng, d)
    built, full = serve_built_and_every_candidate(root, docs)
    yield rng, built, full
    built.stop()
    full.stop()


# Far from every document, the poles, both sides of the antimeridian, amid the crowd,
# a few kilometres from it (its documents the nearest, no candidate among them) and
# farther.
POINTS = [(-40.0, -140.0), (90.0, 0.0), (-90.0, 0.0), (0.0, 180.0), (0.3, -179.95), CROWD, (10.05, 20.0),
          (9.97, 20.02), (10.5, 20.5)]
RADII = [0.0, 1e-3, 10.0, 5000.0, 1e6, 2.5e7, 1e300]


def test_ties_the_bias_orders_answer_as_scoring_every_candidate(ties):
    rng, built, full = ties
    m = pb2()
    queries = ["united kingdom", "kingdom united", "london united kingdom", "elm row london"]
    requests = []
    for i, (lat, lon) in enumerate(POINTS):
        for j, radius in enumerate(RADII):
            fields = dict(near_latitude=lat, near_longitude=lon, near_radius_m=radius)
            if (i + j) % 3 == 2:
                # Filters leave the ranking to the intersected candidates: mostly all of them.
                fields["attr1_in"] = [ADDRESS] + rng.sample(range(4, 256), 20) if j % 2 else rng.sample(range(256), 64)
            requests.append(m.SearchLocationsRequest(query=queries[(i + 2 * j) % len(queries)],
                                                     limit=[1, 10, 100][(i + j) % 3], **fields))
    moved = biased_answers_alike(built, full, requests)
    # Only radius 0 leaves the order without the bias; the ties make nearly all others move.
    assert moved > len(requests) * 3 // 4, moved
