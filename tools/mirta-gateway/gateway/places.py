"""The positions of an index's documents, thinned out, for the map's offline base layer.

Read once at start-up from the JSON Lines documents the index was built from. A large
file is thinned evenly (every k-th document) so the page never draws more than
`max_points` dots.
"""
from __future__ import annotations

import json
import math
from pathlib import Path


def read_positions(path: Path, max_points: int = 20000) -> tuple[list[list[float]], int]:
    """([lon, lat] pairs, number of documents read). Lines without a finite position are skipped."""
    kept: list[list[float]] = []
    stride = 1
    count = 0
    with path.open(encoding="utf-8", errors="replace") as lines:
        for line in lines:
            if not line.strip():
                continue
            try:
                doc = json.loads(line)
                lon, lat = float(doc["lon"]), float(doc["lat"])
            except (ValueError, KeyError, TypeError):
                continue
            if not (math.isfinite(lon) and math.isfinite(lat)):
                continue
            if count % stride == 0:
                kept.append([round(lon, 4), round(lat, 4)])
                if len(kept) >= 2 * max_points:
                    kept = kept[::2]
                    stride *= 2
            count += 1
    return kept[:: max(1, math.ceil(len(kept) / max_points))], count


def places_feature(positions: list[list[float]], total: int) -> dict:
    return {"type": "Feature", "geometry": {"type": "MultiPoint", "coordinates": positions},
            "properties": {"shown": len(positions), "documents": total}}
