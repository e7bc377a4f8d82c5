"""The standard gRPC health service beside mirta_search's own, seen by a real grpcio client
with classes generated from tools/mirta-search/proto/health.proto; and `mirta-query health`."""
import importlib
import subprocess
import sys

import grpc
import pytest

from conftest import PROTO_DIR, unary, pb2
from test_quickstart import mirta_query

CHECK = "/grpc.health.v1.Health/Check"
WATCH = "/grpc.health.v1.Health/Watch"


@pytest.fixture(scope="module")
def health_pb2(tmp_path_factory):
    out = str(tmp_path_factory.mktemp("health-pb2"))
    subprocess.run(["protoc", f"-I{PROTO_DIR}", f"--python_out={out}", str(PROTO_DIR / "health.proto")],
                   check=True)
    sys.path.insert(0, out)
    return importlib.import_module("health_pb2")


def check(channel, health_pb2, service):
    fn = channel.unary_unary(CHECK, request_serializer=lambda m: m.SerializeToString(),
                             response_deserializer=health_pb2.HealthCheckResponse.FromString)
    return fn(health_pb2.HealthCheckRequest(service=service), timeout=10)


def test_check_answers_serving_for_the_server_and_its_service(minimal_server, health_pb2):
    with minimal_server.channel() as channel:
        for service in ("", "mirta_search.MirtaSearchService"):
            assert check(channel, health_pb2, service).status == health_pb2.HealthCheckResponse.SERVING


@pytest.mark.parametrize("service", ["grpc.health.v1.Health", "mirta_search.mirtasearchservice",
                                     "other.Service", "Zürich ✓"])
def test_check_of_any_other_service_is_not_found(minimal_server, health_pb2, service):
    with minimal_server.channel() as channel, pytest.raises(grpc.RpcError) as failure:
        check(channel, health_pb2, service)
    assert failure.value.code() == grpc.StatusCode.NOT_FOUND
    assert f'unknown service "{service}"' in failure.value.details()


def test_watch_is_unimplemented(minimal_server, health_pb2):
    with minimal_server.channel() as channel:
        watch = channel.unary_stream(WATCH, request_serializer=lambda m: m.SerializeToString(),
                                     response_deserializer=health_pb2.HealthCheckResponse.FromString)
        with pytest.raises(grpc.RpcError) as failure:
            list(watch(health_pb2.HealthCheckRequest(service=""), timeout=10))
    assert failure.value.code() == grpc.StatusCode.UNIMPLEMENTED
    assert "Check" in failure.value.details()


@pytest.mark.parametrize("wire, message", [
    (b"\x08\x01", "failed to decode Protobuf message: HealthCheckRequest.service: "
                  "invalid wire type: Varint (expected LengthDelimited)"),
    (b"\x0a\x01\xff", "failed to decode Protobuf message: HealthCheckRequest.service: "
                      "invalid string value: data is not UTF-8 encoded"),
    (b"\x00", "failed to decode Protobuf message: invalid tag value: 0"),
])
def test_bad_request_wire_fails_like_the_other_methods(minimal_server, wire, message):
    with minimal_server.channel() as channel, pytest.raises(grpc.RpcError) as failure:
        channel.unary_unary(CHECK)(wire, timeout=10)
    assert failure.value.code() == grpc.StatusCode.INTERNAL
    assert failure.value.details() == message


def test_mirta_search_paths_keep_their_answers(minimal_server):
    m = pb2()
    with minimal_server.channel() as channel:
        assert not unary(channel, "GetChargingStationsInBox", m.ChargingStationBoxRequest(),
                         m.ChargingStationBoxResponse).stations
        for path in ("/grpc.health.v1.Health/check", "/grpc.health.v1.Health/Check/", "/grpc.health.v1.Health/"):
            with pytest.raises(grpc.RpcError) as failure:
                channel.unary_unary(path)(b"", timeout=10)
            assert failure.value.code() == grpc.StatusCode.UNIMPLEMENTED


def test_mirta_query_health_is_a_probe(minimal_server):
    done = mirta_query("--addr", minimal_server.addr, "health")
    assert (done.returncode, done.stdout) == (0, "SERVING\n"), done.stderr
    done = mirta_query("health", "--addr", minimal_server.addr, "--service", "mirta_search.MirtaSearchService")
    assert (done.returncode, done.stdout) == (0, "SERVING\n"), done.stderr

    done = mirta_query("--addr", minimal_server.addr, "health", "--service", "nope")
    assert done.returncode == 1
    assert "NOT_FOUND (5)" in done.stderr and 'unknown service "nope"' in done.stderr

    minimal_server.stop()
    done = mirta_query("--addr", minimal_server.addr, "health", "--connect-timeout", "2")
    assert done.returncode == 3 and "cannot reach" in done.stderr
