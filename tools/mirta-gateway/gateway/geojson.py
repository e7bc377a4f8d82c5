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


def _power(power_kw: float) -> Optional[float]:
    """A power of 0 is the wire's "no value"."""
    return finite_or_none(power_kw) if power_kw != 0 else None


def _station_properties(s: Any) -> dict:
    return {"id": str(s.id), "label": s.label, "power_kw": _power(s.power_kw)}


def station_features(stations: Iterable[Any]) -> list:
    """One Point feature per MapChargingStation."""
    return [feature(point(s.longitude, s.latitude), _station_properties(s)) for s in stations]


def nearby_features(stations: Iterable[Any], along: bool) -> list:
    """One Point feature per NearbyChargingStation with its distance in metres (from the
    point, or off the route) and, along a route, `along_m` from the route's start."""
    features = []
    for s in stations:
        properties = _station_properties(s)
        properties["distance_m"] = finite_or_none(s.distance_m)
        if along:
            properties["along_m"] = finite_or_none(s.along_m)
        features.append(feature(point(s.longitude, s.latitude), properties))
    return features


def cluster_features(clusters: Iterable[Any]) -> list:
    """One Point feature per ChargingStationCluster at its stations' mean position; a cell of
    one station names it (`station_id`, else null)."""
    return [feature(point(c.longitude, c.latitude), {
        "count": c.count,
        "max_power_kw": _power(c.max_power_kw),
        "station_id": str(c.station_id) if c.count == 1 else None,
        "cell_x": c.cell_x,
        "cell_y": c.cell_y,
    }) for c in clusters]


def dumps(document: dict) -> str:
    return json.dumps(document, ensure_ascii=False, allow_nan=False, separators=(",", ":"))
