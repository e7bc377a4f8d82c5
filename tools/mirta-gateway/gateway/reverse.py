"""GET /v1/reverse?lat=&lon=&radius=&limit= (and the filters of filters.py): the places
nearest a point, nearest first, as GeoJSON with `distance_m` in each feature's properties."""
from __future__ import annotations

import math

from . import filters, geojson, params
from .params import BadParameter
from .service import ServiceClient

EXAMPLE = "/v1/reverse?lat=52.52&lon=13.40"


def _number(query: dict[str, str], name: str, default: float | None) -> float:
    value = query.get(name)
    if value is None:
        if default is None:
            raise BadParameter(name, f"Parameter '{name}' is missing. Add it to the address, for example {EXAMPLE}.")
        return default
    try:
        number = float(value.strip())
    except ValueError:
        number = float("nan")
    if not math.isfinite(number):
        raise BadParameter(name, f"Parameter '{name}' must be a finite number, not '{value}'.")
    return number


async def nearest(service: ServiceClient, query: dict[str, str]) -> dict:
    """The FeatureCollection answering the request's parameters."""
    lat = _number(query, "lat", None)
    lon = _number(query, "lon", None)
    radius = _number(query, "radius", 0.0)  # 0: the service's 1000 m
    limit = params.optional_int32(query, "limit", 0)  # 0: the service's 10
    hits = await service.reverse(lat, lon, radius, limit, filters.read_filters(query))
    features = geojson.hit_features([h.hit for h in hits])
    for feature, hit in zip(features, hits):
        feature["properties"]["distance_m"] = geojson.finite_or_none(hit.distance_m)
        del feature["properties"]["score"]  # always 0: a reverse hit is not ranked by text
    return geojson.feature_collection(features)
