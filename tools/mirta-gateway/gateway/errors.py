"""Failures as HTTP answers: `{"error": {"code": ..., "message": ...}}` with a fitting status.

Messages are for people: what went wrong and what to do next. The service's own messages
(a query too short, a failed search) are passed on as they are; tracebacks never leave
the log.
"""
from __future__ import annotations

import json

import grpc
from aiohttp import web

from .params import BadParameter
from .service import ServiceError


def error_response(http_status: int, code: str, message: str) -> web.Response:
    body = json.dumps({"error": {"code": code, "message": message}}, ensure_ascii=False)
    return web.Response(status=http_status, text=body, content_type="application/json")


def bad_parameter(e: BadParameter) -> web.Response:
    return error_response(400, "INVALID_ARGUMENT", str(e))


def service_failure(e: ServiceError, address: str, timeout_s: float) -> web.Response:
    if e.code == grpc.StatusCode.INVALID_ARGUMENT:
        return error_response(400, e.code.name, e.details)
    if e.code == grpc.StatusCode.UNAVAILABLE:
        return error_response(503, e.code.name, f"The search service at {address} cannot be reached. Check that "
                                                "mirta-search is running there, then try again.")
    if e.code == grpc.StatusCode.FAILED_PRECONDITION:
        # The service runs but its data cannot answer this method until the operator acts (an
        # index built without the autocomplete dictionary): nothing the caller can change, so
        # no 4xx; it lasts until the rebuild, not for good, so 503 rather than 501, which caches
        # may keep. The service's message says what to rebuild.
        return error_response(503, e.code.name, e.details or "The search service cannot answer this with the data "
                                                             "it serves; its log may say more.")
    if e.code == grpc.StatusCode.DEADLINE_EXCEEDED:
        return error_response(504, e.code.name, f"The search service did not answer within {timeout_s:g} s. "
                                                "Try again; if this keeps happening, it is overloaded or stuck.")
    if e.code == grpc.StatusCode.CANCELLED:
        # The service reports its own deadline expiry this way ("Timeout expired").
        return error_response(504, e.code.name, e.details or "The call to the search service was cancelled.")
    return error_response(500, e.code.name, e.details or f"The search service failed with {e.code.name} "
                                                         "and gave no reason; its log may say more.")


def unexpected() -> web.Response:
    return error_response(500, "INTERNAL", "The gateway failed unexpectedly while answering. The details are in "
                                           "its log; please report them.")


def http_error(e: web.HTTPException, path: str) -> web.Response:
    if e.status == 404:
        return error_response(404, "NOT_FOUND", f"There is nothing at {path}. The gateway answers /v1/search, "
                                                "/v1/autocomplete, /v1/reverse, /v1/chargers (and its /clusters, "
                                                "/nearest and /route), /healthz and the map page at /.")
    if e.status == 405:
        allowed = " and ".join(sorted(getattr(e, "allowed_methods", ()) or ("GET",)))
        return error_response(405, "METHOD_NOT_ALLOWED", f"{path} answers {allowed} requests only.")
    return error_response(e.status, e.reason.upper().replace(" ", "_"), e.text or e.reason)
