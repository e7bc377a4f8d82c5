"""The charging station endpoints: stations in a box, map clusters, the nearest stations and
the stations along a route, all with the same station filters:

    min_power=50       at least this many kW (a station without a power value fails it)
    fast_dc=1          fast DC stations only
    fast_ac=1          fast AC stations only
    plug=CCS,Type 2    any of these plug types; repeatable, or a comma list
    operator=NAME      exactly this operator; repeatable (names may hold commas)
    network=NAME       exactly this network; repeatable

As elsewhere, only what cannot be put into a request is refused here; the service judges
the values (a zoom beyond 20, a corridor over 50 km) and its message is passed on.
"""
from __future__ import annotations

import json
import math
import functools
from typing import Any, Callable, Mapping

from aiohttp import web

from . import filters, geojson, params
from .params import BadParameter
from .service import ServiceClient, StationFilters

ClientOf = Callable[[web.Request], ServiceClient]

# The service's default when `max` is absent, 0 or negative.
SERVICE_DEFAULT_MAX_STATIONS = 800
# Above this a box answer outgrows the gRPC client's message limit and takes seconds to
# turn into JSON; a map wanting more should ask for clusters.
MAX_STATIONS_CAP = 5000
# Metres off the route when the request names no corridor.
DEFAULT_CORRIDOR_M = 5000.0


def _listed(query: Mapping[str, list[str]], name: str, split_commas: bool) -> tuple[str, ...]:
    out = []
    for value in query.get(name, []):
        parts = value.split(",") if split_commas else [value]
        out.extend(p.strip() for p in parts if p.strip())
    return tuple(out)


def read_station_filters(query: Mapping[str, list[str]]) -> StationFilters:
    first = {name: values[0] for name, values in query.items()}
    return StationFilters(
        min_power_kw=params.optional_number(first, "min_power", 0.0),
        fast_dc_only=filters.read_flag(first, "fast_dc"),
        fast_ac_only=filters.read_flag(first, "fast_ac"),
        plug_types=_listed(query, "plug", split_commas=True),
        operators=_listed(query, "operator", split_commas=False),
        networks=_listed(query, "network", split_commas=False))


def _query(request: web.Request) -> tuple[dict[str, str], StationFilters]:
    every = params.decode_query_all(request.rel_url.raw_query_string)
    return {name: values[0] for name, values in every.items()}, read_station_filters(every)


def _response(document: dict) -> web.Response:
    return web.Response(text=geojson.dumps(document), content_type=geojson.CONTENT_TYPE)


async def in_box(client: ClientOf, request: web.Request) -> web.Response:
    query, station_filters = _query(request)
    box = params.required_box(query)
    max_results = params.optional_int32(query, "max", 0)
    if max_results > MAX_STATIONS_CAP:
        raise BadParameter("max", f"Parameter 'max' may be at most {MAX_STATIONS_CAP}, not {max_results}. For "
                                  "more stations ask for a smaller box, or for /v1/chargers/clusters.")
    response = await client(request).charging_stations_in_box(box, max_results, station_filters)
    limit = max_results if max_results > 0 else SERVICE_DEFAULT_MAX_STATIONS
    stations = list(response.stations)
    return _response(geojson.feature_collection(geojson.station_features(stations), total=response.total,
                                                limit=limit, limit_reached=len(stations) >= limit))


async def clusters(client: ClientOf, request: web.Request) -> web.Response:
    query, station_filters = _query(request)
    box = params.required_box(query)
    if "zoom" not in query:
        params.required_text(query, "zoom", "zoom=6")
    zoom = params.optional_int32(query, "zoom", 0)
    response = await client(request).charging_station_clusters(box, zoom, station_filters)
    return _response(geojson.feature_collection(geojson.cluster_features(response.clusters), total=response.total,
                                                zoom=zoom))


async def nearest(client: ClientOf, request: web.Request) -> web.Response:
    query, station_filters = _query(request)
    latitude = params.required_number(query, "lat", "lat=52.52&lon=13.40")
    longitude = params.required_number(query, "lon", "lat=52.52&lon=13.40")
    limit = params.optional_int32(query, "limit", 0)
    max_distance_m = params.optional_number(query, "max_distance", 0.0)
    stations = await client(request).nearest_charging_stations(latitude, longitude, limit, max_distance_m,
                                                                station_filters)
    return _response(geojson.feature_collection(geojson.nearby_features(stations, along=False)))


def route_points(body: bytes) -> list[tuple[float, float]]:
    """The (lon, lat) points of a GeoJSON LineString, bare or as a Feature's geometry."""
    try:
        document: Any = json.loads(body)
    except (ValueError, UnicodeDecodeError):
        raise BadParameter("body", "The request body must be a GeoJSON LineString (or a Feature holding one) as "
                                   "JSON; it is not JSON.") from None
    if isinstance(document, dict) and document.get("type") == "Feature":
        document = document.get("geometry")
    if not isinstance(document, dict) or document.get("type") != "LineString":
        raise BadParameter("body", "The request body must be a GeoJSON LineString, or a Feature whose geometry is "
                                   "one, such as {\"type\":\"LineString\",\"coordinates\":[[13.4,52.5],[11.6,48.1]]}.")
    coordinates = document.get("coordinates")
    if not isinstance(coordinates, list):
        raise BadParameter("body", "The LineString in the request body has no list of coordinates.")
    points = []
    for n, position in enumerate(coordinates):
        if (not isinstance(position, list) or len(position) < 2
                or not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in position[:2])
                or not all(math.isfinite(v) for v in position[:2])):
            raise BadParameter("body", f"Position {n} of the LineString must be [longitude, latitude] as finite "
                                       f"numbers, not {json.dumps(position)[:80]}.")
        points.append((float(position[0]), float(position[1])))
    return points


async def along_route(client: ClientOf, request: web.Request) -> web.Response:
    query, station_filters = _query(request)
    corridor_m = params.optional_number(query, "corridor_m", DEFAULT_CORRIDOR_M)
    limit = params.optional_int32(query, "limit", 0)
    points = route_points(await request.read())
    stations = await client(request).charging_stations_along_route(points, corridor_m, limit, station_filters)
    return _response(geojson.feature_collection(geojson.nearby_features(stations, along=True)))


def add_routes(app: web.Application, client: ClientOf) -> None:
    """The endpoints above; `client` finds the service connection of a request."""
    app.router.add_get("/v1/chargers", functools.partial(in_box, client))
    app.router.add_get("/v1/chargers/clusters", functools.partial(clusters, client))
    app.router.add_get("/v1/chargers/nearest", functools.partial(nearest, client))
    app.router.add_post("/v1/chargers/route", functools.partial(along_route, client))
