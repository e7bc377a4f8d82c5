"""Conversion of the service's answers to GeoJSON (RFC 7946) FeatureCollections.

Ids become strings: 64-bit ids do not fit a JavaScript number. Numbers that JSON cannot
carry (NaN, infinities) become null, and so does a position that is not finite.
"""
from __future__ import annotations

import json
import math
from typing import Any, Iterable, Optional

NO_ATTR3 = -1
CONTENT_TYPE = "application/geo+json"


def finite_or_none(value: float) -> Optional[float]:
    return value if math.isfinite(value) else None


def point(longitude: float, latitude: float) -> Optional[dict]:
    if not (math.isfinite(longitude) and math.isfinite(latitude)):
        return None
    return {"type": "Point", "coordinates": [longitude, latitude]}


def feature(geometry: Optional[dict], properties: dict) -> dict:
    return {"type": "Feature", "geometry": geometry, "properties": properties}


def feature_collection(features: list, **members: Any) -> dict:
    return {"type": "FeatureCollection", "features": features, **members}


def hit_features(hits: Iterable[Any]) -> list:
    """One Point feature per SearchHit, in the order given (rank 1 first)."""
    return [feature(point(h.longitude, h.latitude), {
        "id": str(h.id),
        "text": h.text,
        "score": finite_or_none(h.score),
        "rank": rank,
        "attr1": h.attr1,
        "attr2": h.attr2,
        "attr3": None if h.attr3 == NO_ATTR3 else h.attr3,
    }) for rank, h in enumerate(hits, start=1)]


def station_features(stations: Iterable[Any]) -> list:
    """One Point feature per MapChargingStation; a power of 0 is the wire's "no value"."""
    return [feature(point(s.longitude, s.latitude), {
        "id": str(s.id),
        "label": s.label,
        "power_kw": finite_or_none(s.power_kw) if s.power_kw != 0 else None,
    }) for s in stations]


def dumps(document: dict) -> str:
    return json.dumps(document, ensure_ascii=False, allow_nan=False, separators=(",", ":"))
