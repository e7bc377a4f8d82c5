"""The one gRPC connection to mirta-search and the calls the gateway makes on it.

A `ServiceClient` owns a `grpc.aio` channel, opened once and reused by every request.
Every call carries a deadline. Failures come back as `ServiceError` with the gRPC status
code and the service's own message.
"""
from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, Optional

import grpc
import grpc.aio

from .stubs import Messages

SERVICE_PATH = "/mirta_search.MirtaSearchService/"
HEALTH_CHECK_PATH = "/grpc.health.v1.Health/Check"
# The two location methods take and return the same messages.
SEARCH_LOCATIONS = "SearchLocations"
AUTOCOMPLETE_LOCATIONS = "AutocompleteLocations"

# A restarted service should be found again within seconds, not after grpc's default
# backoff of up to two minutes. The minimum is also the time a connection has to finish
# its HTTP/2 handshake.
_CHANNEL_OPTIONS = [
    ("grpc.initial_reconnect_backoff_ms", 250),
    ("grpc.min_reconnect_backoff_ms", 2000),
    ("grpc.max_reconnect_backoff_ms", 2000),
]


class ServiceError(Exception):
    """A call that did not succeed: its gRPC status code and message."""

    def __init__(self, code: grpc.StatusCode, details: str):
        super().__init__(f"{code.name}: {details}")
        self.code = code
        self.details = details


@dataclass(frozen=True)
class Near:
    latitude: float
    longitude: float
    radius_m: float


@dataclass(frozen=True)
class Box:
    min_longitude: float
    min_latitude: float
    max_longitude: float
    max_latitude: float


@dataclass(frozen=True)
class Filters:
    attr1: tuple[int, ...] = ()
    attr3: tuple[int, ...] = ()
    bbox: Optional[tuple[float, float, float, float]] = None  # west, south, east, north


def apply_filters(request: Any, filters: Filters) -> None:
    """Sets the filter fields of a SearchLocationsRequest or ReverseLocationsRequest."""
    request.attr1_in.extend(filters.attr1)
    request.attr3_in.extend(filters.attr3)
    if filters.bbox is not None:
        request.within.SetInParent()  # a box of zeros is still a box
        request.within.west, request.within.south, request.within.east, request.within.north = filters.bbox


@dataclass(frozen=True)
class StationFilters:
    """The station filters every charging station request carries; the defaults filter nothing."""
    min_power_kw: float = 0.0
    fast_dc_only: bool = False
    fast_ac_only: bool = False
    plug_types: tuple[str, ...] = ()
    operators: tuple[str, ...] = ()
    networks: tuple[str, ...] = ()


def apply_station_filters(request: Any, filters: StationFilters) -> None:
    request.min_power_kw = filters.min_power_kw
    request.fast_dc_only = filters.fast_dc_only
    request.fast_ac_only = filters.fast_ac_only
    request.plug_types.extend(filters.plug_types)
    request.operators.extend(filters.operators)
    request.networks.extend(filters.networks)


@dataclass(frozen=True)
class Health:
    serving: bool
    status: str   # SERVING, NOT_SERVING ... as the service reports it
    check: str    # "health" (the health checking protocol) or "probe" (a cheap box call)


class ServiceClient:
    def __init__(self, address: str, messages: Messages, timeout_s: float, health_timeout_s: float = 2.0):
        self.address = address
        self.timeout_s = timeout_s
        self._health_timeout_s = health_timeout_s
        self._messages = messages
        self._channel: Optional[grpc.aio.Channel] = None
        self._calls: dict[str, Callable] = {}

    async def open(self) -> None:
        self._channel = grpc.aio.insecure_channel(self.address, options=_CHANNEL_OPTIONS)

    async def close(self) -> None:
        if self._channel is not None:
            await self._channel.close()
            self._channel = None

    def _callable(self, path: str, response_cls: Any) -> Callable:
        call = self._calls.get(path)
        if call is None:
            assert self._channel is not None, "ServiceClient.open() was not awaited"
            call = self._channel.unary_unary(path, request_serializer=lambda m: m.SerializeToString(),
                                             response_deserializer=response_cls.FromString)
            self._calls[path] = call
        return call

    async def _unary(self, path: str, request: Any, response_cls: Any, timeout_s: float) -> Any:
        try:
            return await self._callable(path, response_cls)(request, timeout=timeout_s)
        except grpc.aio.AioRpcError as e:
            raise ServiceError(e.code(), e.details() or "") from e

    async def locations(self, method: str, query: str, limit: int, near: Optional[Near],
                        filters: Optional[Filters] = None, fuzzy: bool = False) -> Any:
        """The SearchLocationsResponse of SearchLocations or AutocompleteLocations (same
        messages): its hits, best first, and the corrected query."""
        pb = self._messages.search
        request = pb.SearchLocationsRequest(query=query, limit=limit, fuzzy=fuzzy)
        if near is not None:
            request.near_latitude, request.near_longitude, request.near_radius_m = \
                near.latitude, near.longitude, near.radius_m
        if filters is not None:
            apply_filters(request, filters)
        return await self._unary(SERVICE_PATH + method, request, pb.SearchLocationsResponse, self.timeout_s)

    async def charging_stations_in_box(self, box: Box, max_results: int,
                                       filters: StationFilters = StationFilters()) -> Any:
        """The ChargingStationBoxResponse: the stations in the service's order and the total
        in the box, which is always asked for (the page shows "N of M")."""
        pb = self._messages.search
        request = pb.ChargingStationBoxRequest(
            min_longitude=box.min_longitude, min_latitude=box.min_latitude,
            max_longitude=box.max_longitude, max_latitude=box.max_latitude, max_results=max_results,
            with_total=True)
        apply_station_filters(request, filters)
        return await self._unary(SERVICE_PATH + "GetChargingStationsInBox", request,
                                 pb.ChargingStationBoxResponse, self.timeout_s)

    async def nearest_charging_stations(self, latitude: float, longitude: float, limit: int,
                                        max_distance_m: float, filters: StationFilters) -> list:
        """The NearbyChargingStations of NearestChargingStations, nearest first."""
        pb = self._messages.search
        request = pb.NearestChargingStationsRequest(latitude=latitude, longitude=longitude, limit=limit,
                                                    max_distance_m=max_distance_m)
        apply_station_filters(request, filters)
        response = await self._unary(SERVICE_PATH + "NearestChargingStations", request,
                                     pb.NearbyChargingStationsResponse, self.timeout_s)
        return list(response.stations)

    async def charging_stations_along_route(self, points: list[tuple[float, float]], corridor_m: float,
                                            limit: int, filters: StationFilters) -> list:
        """The NearbyChargingStations of ChargingStationsAlongRoute for (lon, lat) points, by
        distance along the route."""
        pb = self._messages.search
        request = pb.ChargingStationsAlongRouteRequest(latitudes=[lat for _, lat in points],
                                                       longitudes=[lon for lon, _ in points],
                                                       corridor_m=corridor_m, limit=limit)
        apply_station_filters(request, filters)
        response = await self._unary(SERVICE_PATH + "ChargingStationsAlongRoute", request,
                                     pb.NearbyChargingStationsResponse, self.timeout_s)
        return list(response.stations)

    async def charging_station_clusters(self, box: Box, zoom: int, filters: StationFilters) -> Any:
        """The ChargingStationClustersResponse: non-empty map cells and their total."""
        pb = self._messages.search
        request = pb.ChargingStationClustersRequest(
            min_longitude=box.min_longitude, min_latitude=box.min_latitude,
            max_longitude=box.max_longitude, max_latitude=box.max_latitude, zoom=zoom)
        apply_station_filters(request, filters)
        return await self._unary(SERVICE_PATH + "GetChargingStationClusters", request,
                                 pb.ChargingStationClustersResponse, self.timeout_s)

    async def health(self) -> Health:
        """The service's health: the health checking protocol where the service offers it,
        else one box call for a single station, which touches no file."""
        health = self._messages.health
        if health is not None:
            try:
                response = await self._unary(HEALTH_CHECK_PATH, health.HealthCheckRequest(service=""),
                                             health.HealthCheckResponse, self._health_timeout_s)
                status = health.HealthCheckResponse.ServingStatus.Name(response.status)
                return Health(serving=status == "SERVING", status=status, check="health")
            except ServiceError as e:
                if e.code != grpc.StatusCode.UNIMPLEMENTED:
                    raise
        pb = self._messages.search
        world = pb.ChargingStationBoxRequest(min_longitude=-180, min_latitude=-90, max_longitude=180,
                                             max_latitude=90, max_results=1)
        await self._unary(SERVICE_PATH + "GetChargingStationsInBox", world, pb.ChargingStationBoxResponse,
                          self._health_timeout_s)
        return Health(serving=True, status="SERVING", check="probe")

    async def reverse(self, latitude: float, longitude: float, radius_m: float, limit: int,
                      filters: Filters) -> list:
        """The ReverseHits of ReverseLocations, nearest first."""
        pb = self._messages.search
        request = pb.ReverseLocationsRequest(latitude=latitude, longitude=longitude, radius_m=radius_m, limit=limit)
        apply_filters(request, filters)
        response = await self._unary(SERVICE_PATH + "ReverseLocations", request, pb.ReverseLocationsResponse,
                                     self.timeout_s)
        return list(response.hits)
