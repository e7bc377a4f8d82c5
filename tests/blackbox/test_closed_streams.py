"""Frames a client sends on streams that are already closed, or half closed by its own
END_STREAM, written frame by frame over a raw socket: each must get a STREAM_CLOSED
error, however long the connection has run; frames the protocol allows there, and
frames on a stream the server itself reset, are ignored and the connection serves on."""
import socket
import struct
import time

import hpack
import pytest
from hyperframe.frame import (DataFrame, Frame, GoAwayFrame, HeadersFrame, RstStreamFrame,
                              SettingsFrame)

from echo_server import server  # noqa: F401 (a fixture)

ECHO = "/mirta.test.Echo/Echo"
BUSY = "/mirta.test.Echo/Busy"
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, PRIORITY, RST_STREAM, WINDOW_UPDATE = 0x0, 0x1, 0x2, 0x3, 0x8
END_STREAM, END_HEADERS = 0x1, 0x4
NO_ERROR, STREAM_CLOSED, CANCEL = 0x0, 0x5, 0x8


def message(payload):
    return struct.pack(">BI", 0, len(payload)) + payload


def raw(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


class Peer:
    """One client connection written frame by frame; keeps every frame the server sent."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.encoder = hpack.Encoder()  # one per connection: it shares a table with the server
        self.frames = []
        self.closed = False
        self._buf = b""
        self.send(PREFACE + SettingsFrame(0).serialize())

    def send(self, data):
        self.sock.sendall(data)

    def headers(self, stream, path=ECHO, end_stream=False):
        block = self.encoder.encode([(":method", "POST"), (":scheme", "http"), (":path", path),
                                     (":authority", "localhost"), ("content-type", "application/grpc"),
                                     ("te", "trailers")])
        return raw(HEADERS, END_HEADERS | (END_STREAM if end_stream else 0), stream, block)

    def read_until(self, done, timeout=3.0):
        """Collects frames until `done(self)` holds, the server closes, or time is up."""
        deadline = time.time() + timeout
        while not done(self) and not self.closed and time.time() < deadline:
            self.sock.settimeout(max(0.01, min(0.2, deadline - time.time())))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.closed = True
                break
            self._buf += chunk
            while len(self._buf) >= 9:
                f, length = Frame.parse_frame_header(memoryview(self._buf[:9]))
                if len(self._buf) < 9 + length:
                    break
                f.parse_body(memoryview(self._buf[9:9 + length]))
                self.frames.append(f)
                self._buf = self._buf[9 + length:]

    def ended(self, stream):
        return any(f.stream_id == stream and "END_STREAM" in f.flags
                   and isinstance(f, (HeadersFrame, DataFrame)) for f in self.frames)

    def errors(self):
        """(stream id, error code) of every RST_STREAM, and (0, code) of a GOAWAY."""
        return [(f.stream_id, f.error_code) for f in self.frames
                if isinstance(f, RstStreamFrame)] + \
               [(0, f.error_code) for f in self.frames if isinstance(f, GoAwayFrame)]

    def close(self):
        self.sock.close()


@pytest.fixture
def peer(server):
    p = Peer(server.port)
    yield p
    p.close()


def answered_stream_closed(peer):
    """The connection error STREAM_CLOSED: a GOAWAY with that code, then the close."""
    peer.read_until(lambda p: p.closed)
    assert peer.errors() == [(0, STREAM_CLOSED)]
    assert peer.closed


def still_serves(peer, stream):
    peer.send(peer.headers(stream) + raw(DATA, END_STREAM, stream, message(b"after")))
    peer.read_until(lambda p: p.ended(stream))
    assert peer.ended(stream), f"no answer on stream {stream}: {peer.errors()}"
    assert not [e for e in peer.errors() if e[1] == STREAM_CLOSED], peer.errors()


# Each case: how the stream gets closed (or half closed) and the frame that follows.
def reset_by_client(peer):
    peer.send(peer.headers(1) + raw(RST_STREAM, 0, 1, struct.pack(">I", CANCEL)))


def answered_and_closed(peer):
    peer.send(peer.headers(1) + raw(DATA, END_STREAM, 1, message(b"x")))
    peer.read_until(lambda p: p.ended(1))
    assert peer.ended(1)


def headers_only_answered(peer):
    # END_STREAM on the HEADERS: the stream is not open to DATA from then on.
    peer.send(peer.headers(1, end_stream=True))
    peer.read_until(lambda p: p.ended(1))
    assert peer.ended(1)


def half_closed_while_its_call_runs(peer):
    peer.send(peer.headers(1, BUSY) + raw(DATA, END_STREAM, 1, message(b"300")))
    time.sleep(0.1)


def data_frame(peer):
    return raw(DATA, 0, 1, message(b"late"))


def headers_frame(peer):
    return peer.headers(1, end_stream=True)


@pytest.mark.parametrize("close,late", [
    (reset_by_client, data_frame),
    (reset_by_client, headers_frame),
    (answered_and_closed, data_frame),
    (answered_and_closed, headers_frame),
    (headers_only_answered, data_frame),
    (half_closed_while_its_call_runs, data_frame),
    (half_closed_while_its_call_runs, headers_frame),
], ids=lambda f: f.__name__)
def test_frames_on_a_closed_stream_get_stream_closed(peer, close, late):
    close(peer)
    peer.send(late(peer))
    answered_stream_closed(peer)


def test_a_closed_stream_is_recognised_after_many_later_calls(peer):
    # Only the most recent streams are remembered: a few dozen calls later still count.
    answered_and_closed(peer)
    for stream in range(3, 3 + 2 * 16, 2):
        peer.send(peer.headers(stream) + raw(DATA, END_STREAM, stream, message(b"n")))
    peer.read_until(lambda p: p.ended(33))
    peer.send(data_frame(peer))
    answered_stream_closed(peer)


@pytest.mark.parametrize("late", [
    raw(WINDOW_UPDATE, 0, 1, struct.pack(">I", 1000)),
    raw(PRIORITY, 0, 1, struct.pack(">IB", 0, 16)),
    raw(RST_STREAM, 0, 1, struct.pack(">I", CANCEL)),
], ids=["window_update", "priority", "rst_stream"])
def test_frames_allowed_on_a_closed_stream_are_ignored(peer, late):
    answered_and_closed(peer)
    peer.send(late)
    still_serves(peer, 3)


def test_body_after_the_servers_own_reset_is_ignored(peer):
    # Answered before its body ended, the stream is reset by the server (NO_ERROR); the
    # rest of the body may already be on its way and must not end the connection.
    peer.send(peer.headers(1, "/mirta.test.Echo/Unknown") + raw(DATA, 0, 1, b"\0\0"))
    peer.read_until(lambda p: (1, NO_ERROR) in p.errors())
    assert (1, NO_ERROR) in peer.errors()
    peer.send(raw(DATA, END_STREAM, 1, b"\0\0\0"))
    still_serves(peer, 3)
