"""The HTTP endpoints. Each handler reads its parameters, makes one call to the service and
converts the answer; failures are raised and turned into JSON errors by the application's
middleware (app.py), so a new endpoint is a handler and one line in `add_routes`."""
from __future__ import annotations

from pathlib import Path

from aiohttp import web

from . import chargers, filters, geojson, params, reverse
from .errors import error_response
from .service import AUTOCOMPLETE_LOCATIONS, SEARCH_LOCATIONS, ServiceClient, ServiceError

STATIC_DIR = Path(__file__).resolve().parent / "static"
# Hits returned when the request names no limit (the service alone would return one).
DEFAULT_SEARCH_LIMIT = 10

CLIENT = "client"
PLACES = "places"
EXPLORER_CONFIG = "explorer_config"


def client(request: web.Request) -> ServiceClient:
    return request.app[CLIENT]


def geojson_response(document: dict) -> web.Response:
    return web.Response(text=geojson.dumps(document), content_type=geojson.CONTENT_TYPE)


async def _locations(request: web.Request, method: str, example: str) -> web.Response:
    query = params.decode_query(request.rel_url.raw_query_string)
    text = params.required_text(query, "q", example)
    limit = params.optional_int32(query, "limit", DEFAULT_SEARCH_LIMIT)
    near = params.optional_near(query)
    response = await client(request).locations(method, text, limit, near, filters.read_filters(query),
                                               filters.read_fuzzy(query))
    return geojson_response(geojson.feature_collection(geojson.hit_features(response.hits),
                                                       corrected_query=response.corrected_query))


async def search(request: web.Request) -> web.Response:
    return await _locations(request, SEARCH_LOCATIONS, "/v1/search?q=berlin")


async def autocomplete(request: web.Request) -> web.Response:
    """The search for text still being typed: its last word may be unfinished."""
    return await _locations(request, AUTOCOMPLETE_LOCATIONS, "/v1/autocomplete?q=berl")


async def reverse_places(request: web.Request) -> web.Response:
    """The places nearest a point (gateway/reverse.py)."""
    query = params.decode_query(request.rel_url.raw_query_string)
    return geojson_response(await reverse.nearest(client(request), query))


async def healthz(request: web.Request) -> web.Response:
    service = client(request)
    try:
        health = await service.health()
    except ServiceError as e:
        # Any failure means "not healthy" to a load balancer: always 503.
        reason = "cannot be reached" if e.code.name == "UNAVAILABLE" else f"failed the check ({e.code.name})"
        return error_response(503, e.code.name, f"The search service at {service.address} {reason}. Check "
                                                "that mirta-search is running there and its log.")
    if not health.serving:
        return error_response(503, health.status, f"The search service at {service.address} reports "
                                                  f"{health.status}.")
    return web.json_response({"status": health.status, "service": service.address, "check": health.check})


async def places(request: web.Request) -> web.Response:
    return geojson_response(request.app[PLACES])


async def explorer_config(request: web.Request) -> web.Response:
    return web.json_response(request.app[EXPLORER_CONFIG])


async def explorer_page(request: web.Request) -> web.FileResponse:
    return web.FileResponse(STATIC_DIR / "index.html")


def add_routes(app: web.Application, leaflet_dir: Path | None) -> None:
    app.router.add_get("/v1/search", search)
    app.router.add_get("/v1/autocomplete", autocomplete)
    chargers.add_routes(app, client)
    app.router.add_get("/v1/reverse", reverse_places)
    app.router.add_get("/healthz", healthz)
    app.router.add_get("/v1/places", places)
    app.router.add_get("/", explorer_page)
    app.router.add_get("/explorer/config.json", explorer_config)
    app.router.add_static("/explorer/", STATIC_DIR)
    if leaflet_dir is not None:
        app.router.add_static("/leaflet/", leaflet_dir)
