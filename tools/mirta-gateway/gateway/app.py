"""The gateway application: routes, the service connection's lifetime, one access log line
per request, and every failure turned into a JSON error (tracebacks go to the log only)."""
from __future__ import annotations

import asyncio
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Awaitable, Callable, Optional

from aiohttp import web

from . import cors, errors, logs, routes
from .params import BadParameter
from .service import ServiceClient, ServiceError
from .stubs import Messages

Handler = Callable[[web.Request], Awaitable[web.StreamResponse]]


@dataclass(frozen=True)
class Settings:
    service: str
    timeout_s: float
    leaflet_dir: Optional[Path]
    tile_url: str
    tile_attribution: str
    cors_origins: tuple[str, ...] = (cors.ANY,)


@web.middleware
async def answer_and_log(request: web.Request, handler: Handler) -> web.StreamResponse:
    started = time.perf_counter()
    try:
        response = await handler(request)
    except BadParameter as e:
        response = errors.bad_parameter(e)
    except ServiceError as e:
        service = routes.client(request)
        logs.logger().warning(f"service call failed path={request.path} code={e.code.name} details={e.details!r}")
        response = errors.service_failure(e, service.address, service.timeout_s)
    except web.HTTPException as e:
        response = errors.http_error(e, request.path)
    except asyncio.CancelledError:
        # Cancelled before an answer was ready: the gateway is stopping, or the client left.
        _access_line(request, "cancelled", started)
        raise
    except Exception:
        logs.logger().exception(f"request failed method={request.method} path={request.path_qs}")
        response = errors.unexpected()
    _access_line(request, response.status, started)
    return response


def _access_line(request: web.Request, status: object, started: float) -> None:
    duration_ms = (time.perf_counter() - started) * 1000
    logs.logger().info(f"request method={request.method} path={request.path_qs} status={status} "
                       f"duration_ms={duration_ms:.1f}")


def build_app(settings: Settings, messages: Messages, places_feature: dict) -> web.Application:
    # CORS outermost: error answers carry its headers too, so a browser can read them.
    app = web.Application(middlewares=[cors.middleware(settings.cors_origins), answer_and_log])
    app[routes.CLIENT] = ServiceClient(settings.service, messages, settings.timeout_s)
    app[routes.PLACES] = places_feature
    app[routes.EXPLORER_CONFIG] = {"tile_url": settings.tile_url, "tile_attribution": settings.tile_attribution}
    routes.add_routes(app, settings.leaflet_dir)

    async def open_service(app: web.Application) -> None:
        await app[routes.CLIENT].open()

    async def close_service(app: web.Application) -> None:
        await app[routes.CLIENT].close()

    app.on_startup.append(open_service)
    app.on_cleanup.append(close_service)
    return app
