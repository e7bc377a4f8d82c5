"""Cross-origin requests: web apps served from another origin may call the gateway.

Every endpoint only reads and no credentials are involved, so any origin is allowed by
default; `--cors-origins` narrows that to a list, or turns it off. A request with an
`Origin` that is allowed gets `Access-Control-Allow-Origin`; a preflight (OPTIONS with
`Access-Control-Request-Method`) is answered here with 204, before routing, for any
path: the route then answers the real request as usual.
"""
from __future__ import annotations

from typing import Awaitable, Callable, Optional

from aiohttp import web

Handler = Callable[[web.Request], Awaitable[web.StreamResponse]]

ANY = "*"
# Browsers cache a preflight this long (seconds), sparing one round trip per request.
PREFLIGHT_MAX_AGE = 600


def parse_origins(text: str) -> tuple[str, ...]:
    """"*" for any origin, "" for none, else origins separated by commas
    (scheme://host[:port], as a browser sends them)."""
    return tuple(o.strip().rstrip("/") for o in text.split(",") if o.strip())


def _allowed(origin: Optional[str], origins: tuple[str, ...]) -> Optional[str]:
    """The value of Access-Control-Allow-Origin for this request, if any."""
    if origin is None or not origins:
        return None
    if ANY in origins:
        return ANY
    return origin if origin in origins else None


def middleware(origins: tuple[str, ...]):
    @web.middleware
    async def cors(request: web.Request, handler: Handler) -> web.StreamResponse:
        allow = _allowed(request.headers.get("Origin"), origins)
        if request.method == "OPTIONS" and "Access-Control-Request-Method" in request.headers:
            response = web.Response(status=204)
            if allow is not None:
                response.headers["Access-Control-Allow-Origin"] = allow
                response.headers["Access-Control-Allow-Methods"] = "GET, OPTIONS"
                requested = request.headers.get("Access-Control-Request-Headers")
                if requested:
                    response.headers["Access-Control-Allow-Headers"] = requested
                response.headers["Access-Control-Max-Age"] = str(PREFLIGHT_MAX_AGE)
            if allow != ANY:
                response.headers["Vary"] = "Origin"
            return response
        response = await handler(request)
        if allow is not None:
            response.headers["Access-Control-Allow-Origin"] = allow
        if origins and ANY not in origins:
            response.headers["Vary"] = "Origin"  # the answer depends on who asks
        return response

    return cors
