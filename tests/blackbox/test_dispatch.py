"""Method dispatch of the real binary: path rules, request decoding failures and the
compression answer, seen by raw HTTP/2 (python3-h2) and by a grpcio client."""
import socket
import struct
import urllib.parse

import grpc
import h2.config
import h2.connection
import h2.events
import pytest

from conftest import SERVICE, pb2, unary

SEARCH = SERVICE + "SearchLocations"
BOX = SERVICE + "GetChargingStationsInBox"
PREFIX = "failed to decode Protobuf message: "
MIN_LATITUDE_AS_VARINT = b"\x10\x01"
MIN_LATITUDE_ERROR = (PREFIX + "ChargingStationBoxRequest.min_latitude: "
                      "invalid wire type: Varint (expected SixtyFourBit)")


def frame(payload):
    return struct.pack(">BI", 0, len(payload)) + payload


def call(port, path, body, headers=()):
    """One POST on a fresh connection; returns (headers, data, trailers) as dicts and bytes."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    conn = h2.connection.H2Connection(
        h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
    conn.initiate_connection()
    stream = conn.get_next_available_stream_id()
    conn.send_headers(stream, [(":method", "POST"), (":scheme", "http"), (":path", path),
                               (":authority", f"127.0.0.1:{port}"),
                               ("content-type", "application/grpc"), ("te", "trailers"),
                               *headers])
    conn.send_data(stream, body, end_stream=True)
    sock.sendall(conn.data_to_send())
    head, data, trailers = None, b"", {}
    try:
        while True:
            chunk = sock.recv(65536)
            assert chunk, "connection closed before the stream ended"
            for event in conn.receive_data(chunk):
                if isinstance(event, h2.events.ResponseReceived):
                    head = dict(event.headers)
                elif isinstance(event, h2.events.DataReceived):
                    data += event.data
                    conn.acknowledge_received_data(event.flow_controlled_length, stream)
                elif isinstance(event, h2.events.TrailersReceived):
                    trailers = dict(event.headers)
                elif isinstance(event, h2.events.StreamReset):
                    raise AssertionError(f"stream reset with code {event.error_code}")
                elif isinstance(event, h2.events.StreamEnded):
                    return head, data, trailers
            sock.sendall(conn.data_to_send())
    finally:
        sock.close()


def grpc_status(head, trailers):
    fields = trailers or head
    message = fields.get("grpc-message")
    return int(fields["grpc-status"]), None if message is None else urllib.parse.unquote(message)


def raw_unary(channel, path, payload):
    """A grpcio call whose request is sent as given bytes."""
    fn = channel.unary_unary(path, request_serializer=lambda b: b,
                             response_deserializer=lambda b: b)
    return fn(payload, timeout=10)


@pytest.mark.parametrize("path", [
    SERVICE + "searchLocations",
    SERVICE + "SearchLocations/",
    SERVICE + "Unknown",
    SERVICE,
    "/other.Service/SearchLocations",
    "/mirta_search.MirtaSearchService/GetChargingStationsInBox/x",
])
def test_other_paths_get_the_unimplemented_answer(minimal_server, path):
    head, data, trailers = call(minimal_server.port, path, frame(b""))
    assert head[":status"] == "200"
    assert head["content-type"] == "application/grpc"
    assert head["grpc-status"] == "12"
    assert "grpc-message" not in head
    assert data == b"" and trailers == {}


def test_unknown_method_through_grpcio(minimal_server):
    with minimal_server.channel() as channel, pytest.raises(grpc.RpcError) as err:
        raw_unary(channel, SERVICE + "searchLocations", b"")
    assert err.value.code() == grpc.StatusCode.UNIMPLEMENTED


def test_query_part_is_not_part_of_the_path(minimal_server):
    # A one-letter query is refused by SearchLocations itself, which shows the call got there.
    pb = pb2()
    request = pb.SearchLocationsRequest(query="a").SerializeToString()
    head, data, trailers = call(minimal_server.port, SEARCH + "?x=1", frame(request))
    assert grpc_status(head, trailers) == (3, "query must be at least 2 characters")

    head, data, trailers = call(minimal_server.port, BOX + "?x=1", frame(b""))
    assert head[":status"] == "200"
    assert data == frame(b"")  # no stations: still one message, of length 0
    assert grpc_status(head, trailers) == (0, None)


@pytest.mark.parametrize("path,payload,message", [
    (BOX, MIN_LATITUDE_AS_VARINT, MIN_LATITUDE_ERROR),
    (BOX, b"\x28" + b"\xff" * 10 + b"\x01",
     PREFIX + "ChargingStationBoxRequest.max_results: invalid varint"),
    (SEARCH, b"\x0a\x02\xc3\x28",
     PREFIX + "SearchLocationsRequest.query: invalid string value: data is not UTF-8 encoded"),
    (SEARCH, b"\x0a\x05abc", PREFIX + "SearchLocationsRequest.query: buffer underflow"),
    (SEARCH, b"\x00", PREFIX + "invalid tag value: 0"),
    (SEARCH, b"\x4b" * 101, PREFIX + "recursion limit reached"),
    (SEARCH, b"\x4c", PREFIX + "unexpected end group tag"),
])
def test_decode_failures_are_internal_with_the_decode_text(minimal_server, path, payload, message):
    with minimal_server.channel() as channel, pytest.raises(grpc.RpcError) as err:
        raw_unary(channel, path, payload)
    assert err.value.code() == grpc.StatusCode.INTERNAL
    assert err.value.details() == message


@pytest.mark.parametrize("body,message", [
    (b"", "Missing request message."),
    (b"\x00\x00\x00", "Unexpected EOF decoding stream."),
    (b"\x01" + struct.pack(">I", 0),
     "protocol error: received message with compressed-flag but no grpc-encoding was specified"),
    (b"\x02" + struct.pack(">I", 0),
     "protocol error: received message with invalid compression flag: 2 (valid flags are 0 and 1), "
     "while sending request"),
])
def test_body_faults_end_the_call_before_the_operation(minimal_server, body, message):
    head, data, trailers = call(minimal_server.port, BOX, body)
    assert head[":status"] == "200" and data == b""
    assert grpc_status(head, trailers) == (13, message)

def test_a_failing_second_message_fails_the_call(minimal_server):
    head, data, trailers = call(minimal_server.port, BOX,
                                frame(b"") + frame(MIN_LATITUDE_AS_VARINT))
    assert head[":status"] == "200"
    assert data == b""
    assert grpc_status(head, trailers) == (13, MIN_LATITUDE_ERROR)


def test_the_first_of_two_messages_is_the_request(minimal_server):
    pb = pb2()
    first = pb.SearchLocationsRequest(query="a").SerializeToString()
    second = pb.SearchLocationsRequest(query="berlin").SerializeToString()
    head, data, trailers = call(minimal_server.port, SEARCH, frame(first) + frame(second))
    assert grpc_status(head, trailers) == (3, "query must be at least 2 characters")


def test_gzip_is_unimplemented_and_identity_is_served(minimal_server):
    head, data, trailers = call(minimal_server.port, BOX, frame(b""),
                                headers=[("grpc-encoding", "gzip")])
    assert head[":status"] == "200" and data == b""
    assert grpc_status(head, trailers) == (12, "Content is compressed with `gzip` which isn't supported")
    assert head["grpc-accept-encoding"] == "identity"

    head, data, trailers = call(minimal_server.port, BOX, frame(b""),
                                headers=[("grpc-encoding", "identity")])
    assert data == frame(b"")
    assert grpc_status(head, trailers) == (0, None)


def test_generated_client_round_trip(minimal_server):
    pb = pb2()
    with minimal_server.channel() as channel:
        response = unary(channel, "GetChargingStationsInBox",
                         pb.ChargingStationBoxRequest(min_longitude=-180, min_latitude=-90,
                                                      max_longitude=180, max_latitude=90),
                         pb.ChargingStationBoxResponse)
    assert list(response.stations) == []


def test_decode_limit_is_the_default_4_mib(minimal_server):
    def unknown_field_payload(size):
        # Field 9, length-delimited, a 4-byte length: 1 + 4 + body bytes in all.
        body = size - 5
        length = bytes([(body >> s) & 0x7F | (0x80 if s < 21 else 0) for s in (0, 7, 14, 21)])
        return b"\x4a" + length + b"\x00" * body

    with minimal_server.channel() as channel:
        assert raw_unary(channel, BOX, unknown_field_payload(4194304)) == b""
        with pytest.raises(grpc.RpcError) as err:
            raw_unary(channel, BOX, unknown_field_payload(4194305))
    assert err.value.code() == grpc.StatusCode.OUT_OF_RANGE
    assert err.value.details() == (
        "Error, message length too large: found 4194305 bytes, the limit is: 4194304 bytes")
