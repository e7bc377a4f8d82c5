"""Shared pieces of the abuse tests: the real service on a loopback port with a
charger overlay dense in one box, its resident memory, a fresh client's check call,
and raw HTTP/2 connections that misbehave on purpose."""
import importlib.util
import random
import socket
import struct
import sys
import time
from pathlib import Path

import h2.config
import h2.connection
import h2.events
import h2.settings
import hpack

_BLACKBOX = Path(__file__).resolve().parents[1] / "blackbox"
_spec = importlib.util.spec_from_file_location("blackbox_conftest", _BLACKBOX / "conftest.py")
blackbox = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(blackbox)
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "sample-data"))
import synthetic_chargers  # noqa: E402

BOX_METHOD = "/mirta_search.MirtaSearchService/GetChargingStationsInBox"
SEARCH_METHOD = "/mirta_search.MirtaSearchService/SearchLocations"
# Every station of the overlay lies in this box (west, south, east, north).
BOX = (11.0, 48.0, 11.1, 48.1)
STATIONS = 2000
FIRST_ID = 1000
MiB = 1024 * 1024


def write_overlay(path):
    """STATIONS stations spread over BOX, ids FIRST_ID.. in file order."""
    rng = random.Random(7)
    records = (synthetic_chargers.charger_record(
        rng, FIRST_ID + i, rng.uniform(BOX[1] + 0.001, BOX[3] - 0.001),
        rng.uniform(BOX[0] + 0.001, BOX[2] - 0.001)) for i in range(STATIONS))
    with open(path, "w", encoding="utf-8") as out:
        synthetic_chargers.write_overlay(records, out)


def box_request(max_results=0, padding=0):
    """An encoded box request over BOX; `padding` bytes ride in an unknown field."""
    pb = blackbox.pb2()
    message = pb.ChargingStationBoxRequest(min_longitude=BOX[0], min_latitude=BOX[1],
                                           max_longitude=BOX[2], max_latitude=BOX[3],
                                           max_results=max_results).SerializeToString()
    if padding:
        message += _unknown_bytes_field(15, padding)
    return message


def _varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def _unknown_bytes_field(number, size):
    return _varint(number << 3 | 2) + _varint(size) + b"\0" * size


def grpc_frame(payload, announced=None):
    return struct.pack(">BI", 0, len(payload) if announced is None else announced) + payload


def station_ids(response_payload):
    pb = blackbox.pb2()
    return [s.id for s in pb.ChargingStationBoxResponse.FromString(response_payload).stations]


def expected_ids(max_results=0):
    return list(range(FIRST_ID, FIRST_ID + (max_results if max_results > 0 else 800)))


class Service:
    """The real binary with an empty index and the dense overlay."""

    def __init__(self, directory):
        manifest, overlay = blackbox.write_minimal_data(directory)
        write_overlay(overlay)
        self.server = blackbox.Server(manifest, overlay)
        self.port = self.server.port
        self.pid = self.server.proc.pid
        self.check()  # threads and first-call allocations are part of the baseline
        self.baseline = self.rss()

    def rss(self):
        """Resident memory in bytes, from /proc."""
        with open(f"/proc/{self.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("the service has no VmRSS: it is gone")

    def alive(self):
        return self.server.proc.poll() is None

    def descriptors(self):
        return len(list(Path(f"/proc/{self.pid}/fd").iterdir()))

    def check(self):
        """A fresh client's box call gets the right 800 stations."""
        import grpc
        with grpc.insecure_channel(f"127.0.0.1:{self.port}") as channel:
            call = channel.unary_unary(BOX_METHOD)
            assert station_ids(call(box_request(), timeout=30)) == expected_ids()

    def assert_within(self, extra, what):
        assert self.alive(), "the service died"
        used = self.rss() - self.baseline
        assert used <= extra, f"{what}: RSS grew by {used / MiB:.1f} MiB (bound {extra / MiB:.0f} MiB)"

    def stop(self):
        self.server.stop()


class RawClient:
    """A client connection framed by python3-h2 that reads and sends only when told."""

    def __init__(self, port, settings=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        config = h2.config.H2Configuration(client_side=True, header_encoding="utf-8")
        self.conn = h2.connection.H2Connection(config)
        self.conn.local_settings = h2.settings.Settings(client=True, initial_values=settings or {})
        self.conn.initiate_connection()
        self.flush()
        self.answers = {}
        self.closed = False

    def flush(self, timeout=10):
        data = self.conn.data_to_send()
        if data:
            self.sock.settimeout(timeout)
            self.sock.sendall(data)

    def start(self, path, body=b"", end=True):
        stream = self.conn.get_next_available_stream_id()
        self.answers[stream] = {"headers": {}, "data": b"", "ended": False, "reset": None}
        self.conn.send_headers(stream, [(":method", "POST"), (":scheme", "http"), (":path", path),
                                        (":authority", "localhost"), ("te", "trailers"),
                                        ("content-type", "application/grpc")],
                               end_stream=not body and end)
        if body:
            n = min(len(body), self.conn.local_flow_control_window(stream))
            self.conn.send_data(stream, body[:n], end_stream=end and n == len(body))
        return stream

    def pump(self, timeout):
        """Reads once (up to `timeout` seconds) and handles what came; False on EOF."""
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(1 << 20)
        except socket.timeout:
            return True
        except OSError:
            data = b""
        if not data:
            self.closed = True
            return False
        try:
            events = self.conn.receive_data(data)
        except h2.exceptions.ProtocolError:
            self.closed = True
            return False
        for event in events:
            answer = self.answers.get(getattr(event, "stream_id", 0))
            if answer is None:
                if isinstance(event, h2.events.ConnectionTerminated):
                    self.closed = True
                continue
            if isinstance(event, (h2.events.ResponseReceived, h2.events.TrailersReceived)):
                answer["headers"].update(dict(event.headers))
            elif isinstance(event, h2.events.DataReceived):
                answer["data"] += event.data
                self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.StreamEnded):
                answer["ended"] = True
            elif isinstance(event, h2.events.StreamReset):
                answer["reset"] = event.error_code
        self.flush()
        return True

    def close(self):
        self.sock.close()


def raw_socket(port):
    """A plain TCP connection for hand-made frames."""
    return socket.create_connection(("127.0.0.1", port), timeout=10)


PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


def h2_frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def request_header_block(path=BOX_METHOD):
    return hpack.Encoder().encode([(":method", "POST"), (":scheme", "http"), (":path", path),
                                   (":authority", "localhost"), ("content-type", "application/grpc")])


def send_bounded(sock, data, seconds):
    """Sends as much of `data` as the peer takes within `seconds`; returns bytes sent."""
    sock.settimeout(0.5)
    sent = 0
    deadline = time.time() + seconds
    view = memoryview(data)
    while sent < len(data) and time.time() < deadline:
        try:
            sent += sock.send(view[sent:sent + 65536])
        except socket.timeout:
            continue
        except OSError:
            break
    return sent


def upload_partials(clients, streams_per_client, service, seconds, announced=4_000_000,
                    upload=3_900_000):
    """Each client opens streams announcing `announced` bytes, uploads up to `upload`
    of them as credit allows and never ends them. Returns the peak RSS seen."""
    chunk = b"\0" * 65536
    left = {}
    for client in clients:
        for _ in range(streams_per_client):
            stream = client.start(SEARCH_METHOD, grpc_frame(b"", announced=announced), end=False)
            left[(client, stream)] = upload
        client.flush()
    peak = service.rss()
    deadline = time.time() + seconds
    idle_since = time.time()
    while time.time() < deadline and time.time() - idle_since < 2:
        moved = False
        for (client, stream), remaining in list(left.items()):
            if client.closed or remaining <= 0 or client.answers[stream]["ended"] \
                    or client.answers[stream]["reset"] is not None:
                continue
            try:
                window = min(client.conn.local_flow_control_window(stream), remaining,
                             client.conn.max_outbound_frame_size * 4)
            except Exception:  # the stream was closed under us
                continue
            frame_size = client.conn.max_outbound_frame_size
            for offset in range(0, window, frame_size):
                client.conn.send_data(stream, chunk[:min(frame_size, window - offset)])
            if window > 0:
                left[(client, stream)] = remaining - window
                moved = True
        for client in clients:
            if not client.closed:
                client.flush()
                client.pump(0.001 if moved else 0.05)
        if moved:
            idle_since = time.time()
        peak = max(peak, service.rss())
    return peak


def rapid_reset(count=100_000):
    block = request_header_block()
    out = [PREFACE, h2_frame(4, 0, 0)]
    for i in range(count):
        stream = 2 * i + 1
        out.append(h2_frame(1, 0x4, stream, block))  # HEADERS, END_HEADERS
        out.append(h2_frame(3, 0, stream, b"\0\0\0\x08"))  # RST_STREAM CANCEL
    return b"".join(out)


def unanswerable_calls(count=300_000):
    """Complete calls to a path that is no method, each answered at once."""
    block = request_header_block("/no.Such/Method")
    out = [PREFACE, h2_frame(4, 0, 0)]
    out += [h2_frame(1, 0x5, 2 * i + 1, block) for i in range(count)]  # END_STREAM | END_HEADERS
    return b"".join(out)


def continuation_flood(count=100_000):
    out = [PREFACE, h2_frame(4, 0, 0), h2_frame(1, 0, 1, request_header_block())]
    junk = b"\x40\x05x-pad\x0a" + b"0123456789"  # literal header x-pad: 10 bytes
    out += [h2_frame(9, 0, 1, junk * 100)] * count
    return b"".join(out)


def ping_flood(count=200_000):
    return PREFACE + h2_frame(4, 0, 0) + h2_frame(6, 0, 0, b"12345678") * count


def settings_flood(count=200_000):
    return PREFACE + h2_frame(4, 0, 0) + h2_frame(4, 0, 0, b"\0\x03\0\0\0\x64") * count


def huge_header_list(size=64 * MiB):
    # One header block of many literal fields, cut into CONTINUATION frames.
    field = b"\x40\x05x-big\x7f\x81\x7f" + b"v" * 255  # literal header, 255-byte value
    block = field * (size // len(field))
    first, rest = block[:16384], block[16384:]
    out = [PREFACE, h2_frame(4, 0, 0), h2_frame(1, 0, 1, first)]
    out += [h2_frame(9, 0, 1, rest[i:i + 16384]) for i in range(0, len(rest), 16384)]
    return b"".join(out)


def unread_box_calls(port, count, seconds):
    """One connection sends `count` large-box calls and never reads: its stream windows
    are 0, so not one byte of any response can be sent. Returns the client and the
    bytes the service took within `seconds`."""
    client = RawClient(port, {h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 0})
    # Takes the service's SETTINGS and window first: room for every request body.
    deadline = time.time() + 10
    while client.conn.outbound_flow_control_window < 1 << 20 and time.time() < deadline:
        client.pump(0.2)
    body = grpc_frame(box_request())
    blocks = []
    for _ in range(count):
        client.start(BOX_METHOD, body)
        blocks.append(client.conn.data_to_send())
    return client, send_bounded(client.sock, b"".join(blocks), seconds)
