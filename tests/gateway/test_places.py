"""The map's base layer: document positions read from JSON Lines, thinned evenly."""
import json
import sys

import pytest

from conftest import SOURCE_DIR

sys.path.insert(0, str(SOURCE_DIR / "tools" / "mirta-gateway"))
from gateway.places import read_positions  # noqa: E402


def write_docs(path, count, extra_lines=()):
    lines = [json.dumps({"id": i, "lat": i / 1000, "lon": -i / 1000, "text": f"doc {i}"}) for i in range(count)]
    path.write_text("\n".join([*lines, *extra_lines]) + "\n", encoding="utf-8")


@pytest.mark.parametrize("count, max_points", [(10, 100), (100, 100), (101, 100), (1000, 7), (4097, 64)])
def test_positions_are_thinned_evenly_to_at_most_max_points(tmp_path, count, max_points):
    docs = tmp_path / "docs.jsonl"
    write_docs(docs, count)
    positions, total = read_positions(docs, max_points=max_points)
    assert total == count
    assert 0 < len(positions) <= max_points
    ids = [round(lat * 1000) for _, lat in positions]
    assert ids[0] == 0 and ids == sorted(ids)
    gaps = {b - a for a, b in zip(ids, ids[1:])}
    assert len(gaps) <= 1  # one stride through the whole file
    if count <= max_points:
        assert ids == list(range(count))
    else:
        assert len(positions) > max_points // 4  # thinned, not starved


def test_lines_without_a_usable_position_are_skipped(tmp_path):
    docs = tmp_path / "docs.jsonl"
    write_docs(docs, 3, ['{"id": 9, "text": "no position"}', "not json", '{"lat": "NaN", "lon": 1}',
                         '{"lat": 1e400, "lon": 1}', "", '{"lat": 5.5, "lon": 6.25}'])
    positions, total = read_positions(docs)
    assert total == 4
    assert positions == [[0.0, 0.0], [-0.001, 0.001], [-0.002, 0.002], [6.25, 5.5]]
