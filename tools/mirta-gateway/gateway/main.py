"""Command line, start-up and serving of mirta-gateway.

An option on the command line wins over its environment variable. Exit status: 2 for a
usage error, 1 when start-up fails (messages, places file, listening socket).
"""
from __future__ import annotations

import argparse
import asyncio
import math
import os
import sys
from pathlib import Path
from typing import Optional

from aiohttp import web

from . import cors, logs, places, routes
from .app import Settings, build_app
from .stubs import StubError, generate_messages, load_messages

DEFAULT_LISTEN = "127.0.0.1:8080"
DEFAULT_SERVICE = "127.0.0.1:50053"
DEFAULT_TIMEOUT_S = 5.0
DEFAULT_LEAFLET_DIR = Path("/usr/share/javascript/leaflet")
DEFAULT_PROTO_DIR = Path(__file__).resolve().parents[2] / "mirta-search" / "proto"


class StartupError(Exception):
    pass


def _env(name: str, default: Optional[str] = None) -> Optional[str]:
    return os.environ.get(name, default)


def _timeout(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError(f"expected a number of seconds above 0, got {text!r}")
    return value


def split_listen(addr: str) -> tuple[str, int]:
    """(host, port) of "HOST:PORT" or "[IPv6]:PORT"."""
    host, sep, port = addr.rpartition(":")
    if not sep or not host or not port.isdigit() or not 0 <= int(port) <= 65535:
        raise argparse.ArgumentTypeError(f"expected HOST:PORT or [IPv6]:PORT, got {addr!r}")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    return host, int(port)


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="mirta-gateway",
        description="HTTP/1.1 JSON and GeoJSON gateway to mirta-search, with a map explorer page at /.",
        epilog="Exit status: 1 when start-up fails, 2 for a usage error.")
    parser.add_argument("--listen", type=split_listen, default=_env("MIRTA_GATEWAY_LISTEN", DEFAULT_LISTEN),
                        help=f"HTTP address to listen on (env MIRTA_GATEWAY_LISTEN, default {DEFAULT_LISTEN})")
    parser.add_argument("--service", default=_env("MIRTA_GATEWAY_SERVICE", DEFAULT_SERVICE),
                        help=f"mirta-search gRPC address (env MIRTA_GATEWAY_SERVICE, default {DEFAULT_SERVICE})")
    parser.add_argument("--timeout", type=_timeout, default=_env("MIRTA_GATEWAY_TIMEOUT", str(DEFAULT_TIMEOUT_S)),
                        metavar="SECONDS", help="deadline of each call to the service "
                                                f"(env MIRTA_GATEWAY_TIMEOUT, default {DEFAULT_TIMEOUT_S:g})")
    parser.add_argument("--places", type=Path, default=_env("MIRTA_GATEWAY_PLACES"), metavar="DOCS_JSONL",
                        help="the documents (JSON Lines) the index was built from, drawn as faint dots on "
                             "the map (env MIRTA_GATEWAY_PLACES)")
    parser.add_argument("--tile-url", default=_env("MIRTA_GATEWAY_TILE_URL", ""), metavar="TEMPLATE",
                        help="map tile URL template such as http://tiles.example/{z}/{x}/{y}.png, for a "
                             "tile server you have (env MIRTA_GATEWAY_TILE_URL; default none: offline base)")
    parser.add_argument("--tile-attribution", default=_env("MIRTA_GATEWAY_TILE_ATTRIBUTION", ""),
                        metavar="TEXT", help="attribution shown for the tiles (env MIRTA_GATEWAY_TILE_ATTRIBUTION)")
    parser.add_argument("--stubs", type=Path, default=_env("MIRTA_GATEWAY_STUBS"), metavar="DIR",
                        help="folder of the build's generated *_pb2.py messages (env MIRTA_GATEWAY_STUBS; "
                             "default: generate them from --proto-dir with protoc at start-up)")
    parser.add_argument("--proto-dir", type=Path, default=_env("MIRTA_GATEWAY_PROTO_DIR", str(DEFAULT_PROTO_DIR)),
                        metavar="DIR", help=f"folder of mirta_search.proto (default {DEFAULT_PROTO_DIR})")
    parser.add_argument("--leaflet-dir", type=Path, default=DEFAULT_LEAFLET_DIR, metavar="DIR",
                        help=f"Leaflet's files, served at /leaflet/ (default {DEFAULT_LEAFLET_DIR}, "
                             "from libjs-leaflet)")
    parser.add_argument("--cors-origins", type=cors.parse_origins, default=_env("MIRTA_GATEWAY_CORS_ORIGINS", "*"),
                        metavar="ORIGINS", help="origins whose web pages may call the gateway: \"*\" for any "
                                                "(default), \"\" for none, or scheme://host[:port] separated by "
                                                "commas (env MIRTA_GATEWAY_CORS_ORIGINS)")
    return parser


def parse_args(argv: list[str]) -> argparse.Namespace:
    # argparse runs string defaults (those from the environment) through `type` too.
    return build_parser().parse_args(argv)


def _leaflet_dir(path: Path) -> Optional[Path]:
    if (path / "leaflet.js").is_file():
        return path
    logs.logger().warning(f"Leaflet not found path={path}: the map page cannot draw a map; "
                          "install libjs-leaflet")
    return None


def _places(path: Optional[Path]) -> dict:
    if path is None:
        return places.places_feature([], 0)
    try:
        positions, total = places.read_positions(path)
    except OSError as e:
        raise StartupError(f"cannot read the places file {path}: {e.strerror or e}") from e
    logs.logger().info(f"places loaded path={path} documents={total} shown={len(positions)}")
    return places.places_feature(positions, total)


async def serve(app: web.Application, host: str, port: int) -> None:
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    try:
        try:
            await web.TCPSite(runner, host, port).start()
        except OSError as e:
            raise StartupError(f"cannot listen on {host}:{port}: {e.strerror or e}") from e
        shown = f"[{host}]" if ":" in host else host
        logs.logger().info(f"mirta-gateway listening addr={shown}:{port} service={app[routes.CLIENT].address} "
                           f"page=http://{shown}:{port}/")
        await asyncio.Event().wait()
    finally:
        await runner.cleanup()


def main(argv: Optional[list[str]] = None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    logs.install()
    try:
        messages = load_messages(args.stubs) if args.stubs else generate_messages(args.proto_dir)
        settings = Settings(service=args.service, timeout_s=args.timeout, leaflet_dir=_leaflet_dir(args.leaflet_dir),
                            tile_url=args.tile_url, tile_attribution=args.tile_attribution,
                            cors_origins=args.cors_origins)
        app = build_app(settings, messages, _places(args.places))
        host, port = args.listen
        asyncio.run(serve(app, host, port))
    except (StubError, StartupError) as e:
        print(f"Error: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    return 0
