"""The HTTP/2 + unary gRPC transport, driven through a test-only server with trivial
methods: raw HTTP/2 frames (python3-h2) for what a peer observes on the wire, and
grpcio generic unary calls for what a real client sees."""
import os
import resource
import socket
import struct
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import grpc
import h2.config
import h2.connection
import h2.events
import h2.settings
import pytest
from hyperframe.frame import Frame, SettingsFrame, WindowUpdateFrame

from echo_server import TEST_SERVER, EchoServer, server  # noqa: F401 (a fixture)

ECHO = "/mirta.test.Echo/Echo"
LIMIT = 4194304


def frame(payload, flag=0):
    return struct.pack(">BI", flag, len(payload)) + payload


class Response:
    def __init__(self):
        self.headers = None
        self.data = b""
        self.trailers = None
        self.ended = False
        self.reset = None

    @property
    def status(self):
        """The grpc-status fields: from the trailers, or the headers of a trailers-only answer."""
        return self.trailers if self.trailers is not None else self.headers

    def grpc(self):
        fields = self.status
        return int(fields["grpc-status"]), fields.get("grpc-message")


class H2Client:
    """A raw HTTP/2 client connection that records every response by stream."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=10)
        self.conn = h2.connection.H2Connection(
            h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
        self.conn.initiate_connection()
        self.flush()
        self.responses = {}
        self.closed = False

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.sock.sendall(data)

    def start(self, path, headers=(), body=None, end=True):
        stream = self.conn.get_next_available_stream_id()
        self.responses[stream] = Response()
        self.conn.send_headers(stream, [(":method", "POST"), (":scheme", "http"), (":path", path),
                                        (":authority", "localhost"),
                                        ("content-type", "application/grpc"), ("te", "trailers"),
                                        *headers], end_stream=(body is None and end))
        self.flush()
        if body is not None:
            self.send_body(stream, body, end)
        return stream

    def send_body(self, stream, body, end=True):
        """Sends `body` as flow control allows, reading the server's updates meanwhile."""
        view = memoryview(body)
        while True:
            window = min(self.conn.local_flow_control_window(stream), self.conn.max_outbound_frame_size)
            if len(view) > 0 and window > 0:
                n = min(window, len(view))
                self.conn.send_data(stream, bytes(view[:n]), end_stream=(end and n == len(view)))
                view = view[n:]
                self.flush()
                continue
            if len(view) == 0:
                if end and not body:
                    self.conn.end_stream(stream)
                    self.flush()
                return
            self.pump(1.0)

    def pump(self, timeout):
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return
        if not data:
            self.closed = True
            return
        for event in self.conn.receive_data(data):
            self.on_event(event)
        self.flush()

    def on_event(self, event):
        stream = getattr(event, "stream_id", 0)
        r = self.responses.get(stream)
        if isinstance(event, h2.events.ResponseReceived):
            r.headers = dict(event.headers)
        elif isinstance(event, h2.events.DataReceived):
            r.data += event.data
            self.conn.acknowledge_received_data(event.flow_controlled_length, stream)
        elif isinstance(event, h2.events.TrailersReceived):
            r.trailers = dict(event.headers)
        elif isinstance(event, h2.events.StreamEnded):
            r.ended = True
        elif isinstance(event, h2.events.StreamReset) and r is not None:
            r.reset = event.error_code
        elif isinstance(event, h2.events.ConnectionTerminated):
            self.closed = True

    def wait(self, streams, timeout=10):
        deadline = time.time() + timeout
        streams = [streams] if isinstance(streams, int) else streams
        while not all(self.responses[s].ended or self.responses[s].reset is not None for s in streams):
            assert time.time() < deadline, "no answer in time"
            assert not self.closed, "connection closed"
            self.pump(deadline - time.time())
        return self.responses[streams[0]] if len(streams) == 1 else [self.responses[s] for s in streams]

    def call(self, path, body=b"", headers=(), timeout=10):
        return self.wait(self.start(path, headers, body), timeout)

    def close(self):
        self.sock.close()


@pytest.fixture
def h2c(server):
    client = H2Client(server.port)
    yield client
    client.close()


def assert_trailers_only(r, code, message=None):
    assert r.headers[":status"] == "200"
    assert r.headers["content-type"] == "application/grpc"
    assert r.trailers is None and r.data == b"", "a status answer has no body and no trailers"
    assert r.grpc() == (code, message)


# ---- what a peer observes ----

def read_frames(sock, want, timeout=2.0):
    """Reads the server's first frames until `want(frames)` holds or the time is up."""
    sock.settimeout(0.2)
    buf, frames, deadline = b"", [], time.time() + timeout
    while time.time() < deadline and not want(frames):
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        buf += chunk
        while len(buf) >= 9:
            f, length = Frame.parse_frame_header(memoryview(buf[:9]))
            if len(buf) < 9 + length:
                break
            f.parse_body(memoryview(buf[9:9 + length]))
            frames.append(f)
            buf = buf[9 + length:]
    return frames


def test_settings_and_connection_window_as_observed(server):
    with socket.create_connection(("127.0.0.1", server.port)) as sock:
        sock.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + SettingsFrame(0).serialize())
        frames = read_frames(sock, lambda fs: any(isinstance(f, WindowUpdateFrame) for f in fs))
        settings = [f for f in frames if isinstance(f, SettingsFrame) and "ACK" not in f.flags]
        assert len(settings) == 1
        assert settings[0].settings == {
            SettingsFrame.INITIAL_WINDOW_SIZE: 1048576,
            SettingsFrame.MAX_FRAME_SIZE: 16384,
            SettingsFrame.MAX_HEADER_LIST_SIZE: 16777216,
        }
        updates = [f for f in frames if isinstance(f, WindowUpdateFrame) and f.stream_id == 0]
        assert [u.window_increment for u in updates] == [1048576 - 65535]
        # No keep-alive pings arrive while the connection sits idle.
        later = read_frames(sock, lambda fs: False, timeout=1.0)
        assert not [f for f in later if f.type == 0x6]


def test_http1_and_a_bad_preface_close_the_connection(server):
    for opening in (b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", b"\x00" * 64):
        with socket.create_connection(("127.0.0.1", server.port), timeout=5) as sock:
            sock.sendall(opening)
            received = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                received += chunk
            assert b"HTTP/1.1" not in received


# ---- routing ----

@pytest.mark.parametrize("path", [
    "/mirta.test.Echo/echo", "/mirta.test.Echo/Echo/", "/mirta.test.Echo/Unknown",
    "/other.Service/Echo", "/", "/mirta.test.Echo/Echo%20",
])
def test_unknown_paths_get_trailers_only_unimplemented(h2c, path):
    assert_trailers_only(h2c.call(path, frame(b"hi")), 12)


def test_query_part_is_not_part_of_the_path(h2c):
    r = h2c.call(ECHO + "?x=1", frame(b"hi"))
    assert r.data == frame(b"hi") and r.trailers["grpc-status"] == "0"


def test_successful_response_is_headers_one_message_and_ok_trailers(h2c):
    r = h2c.call(ECHO, frame(b"hello"))
    assert r.headers == {":status": "200", "content-type": "application/grpc"}
    assert r.data == frame(b"hello")
    assert r.trailers == {"grpc-status": "0"}
    h2c.pump(0.2)
    assert r.reset is None, "a complete request is not reset"
    # An empty response still carries one message frame, of length 0.
    assert h2c.call("/mirta.test.Echo/Size", frame(b"0")).data == frame(b"")


# ---- every status the transport produces ----

BAD_FLAG = ("protocol error: received message with invalid compression flag: {} "
            "(valid flags are 0 and 1), while sending request")


@pytest.mark.parametrize("path,headers,body,code,message", [
    (ECHO, [("grpc-encoding", "gzip")], frame(b"x"), 12,
     "Content is compressed with `gzip` which isn't supported"),
    (ECHO, [], frame(b"x", flag=1), 13,
     "protocol error: received message with compressed-flag but no grpc-encoding was specified"),
    (ECHO, [], frame(b"x", flag=2), 13, BAD_FLAG.format(2)),
    (ECHO, [], frame(b"x", flag=200), 13, BAD_FLAG.format(200)),
    (ECHO, [], b"", 13, "Missing request message."),
    (ECHO, [], b"\x00\x00\x00", 13, "Unexpected EOF decoding stream."),
    (ECHO, [], frame(b"abc")[:6], 13, "Unexpected EOF decoding stream."),
    (ECHO, [], frame(b"ok") + b"\x00", 13, "Unexpected EOF decoding stream."),
    ("/mirta.test.Echo/Picky", [], frame(b"bad"), 13, "cannot decode: bad"),
    # The second message is decoded and dropped, and its failure fails the call.
    ("/mirta.test.Echo/Picky", [], frame(b"ok") + frame(b"bad"), 13, "cannot decode: bad"),
    ("/mirta.test.Echo/Picky", [], frame(b"ok") + frame(b"x", flag=1), 13,
     "protocol error: received message with compressed-flag but no grpc-encoding was specified"),
    # The operation's own status, with its message escaped as the protocol requires.
    ("/mirta.test.Echo/Fail", [], frame("naïve 100%\n".encode()), 3, "na%C3%AFve 100%25%0A"),
])
def test_transport_status_texts(h2c, path, headers, body, code, message):
    r = h2c.call(path, body, headers)
    assert_trailers_only(r, code, message)
    if "gzip" in str(headers):
        assert r.headers["grpc-accept-encoding"] == "identity"
    if path.endswith("Fail"):
        assert r.headers["x-test"] == "yes"


def test_identity_encoding_and_two_messages_are_served(h2c):
    r = h2c.call(ECHO, frame(b"first") + frame(b"second"), [("grpc-encoding", "identity")])
    assert r.data == frame(b"first") and r.trailers == {"grpc-status": "0"}
    r = h2c.call("/mirta.test.Echo/Picky", frame(b"a") + frame(b"b") + frame(b""))
    assert r.data == frame(b"ok:a")


def test_message_limit_is_checked_from_the_prefix(h2c):
    # Only the 5-byte prefix is sent and the body stays open: the answer comes anyway.
    stream = h2c.start(ECHO, body=struct.pack(">BI", 0, LIMIT + 1), end=False)
    r = h2c.wait(stream)
    assert_trailers_only(r, 11, "Error, message length too large: found 4194305 bytes, "
                                "the limit is: 4194304 bytes")
    # The client is asked to stop sending the rest of that body, without error.
    deadline = time.time() + 3
    while r.reset is None and time.time() < deadline:
        h2c.pump(0.2)
    assert r.reset == 0
    # The connection goes on serving.
    assert h2c.call(ECHO, frame(b"after")).data == frame(b"after")


def test_message_of_exactly_the_limit_is_served(h2c):
    payload = bytes(range(256)) * (LIMIT // 256)
    r = h2c.call(ECHO, frame(payload), timeout=30)
    assert r.trailers == {"grpc-status": "0"}
    assert r.data == frame(payload)


# ---- deadlines ----

def test_deadline_answers_cancelled_timeout_expired(h2c):
    # Three unit forms of 100 ms on calls whose body is still open when it passes.
    streams = [h2c.start(ECHO, [("grpc-timeout", t)], body=frame(b"partial")[:4], end=False)
               for t in ("100m", "100000u", "99999999n")]
    for r in h2c.wait(streams, timeout=5):
        assert_trailers_only(r, 1, "Timeout expired")
    assert h2c.call(ECHO, frame(b"next")).data == frame(b"next")


def test_deadlines_still_answer_while_a_call_holds_the_loop(h2c):
    # Busy runs on its connection's loop: no timer of that loop fires until it ends,
    # then every deadline that passed meanwhile answers, its own included.
    busy = h2c.start("/mirta.test.Echo/Busy", [("grpc-timeout", "100m")], frame(b"600"))
    waiting = h2c.start(ECHO, [("grpc-timeout", "100m")], body=frame(b"open")[:4], end=False)
    plain = h2c.start("/mirta.test.Echo/Busy", body=frame(b"10"))
    for stream in (busy, waiting):
        assert_trailers_only(h2c.wait(stream, timeout=5), 1, "Timeout expired")
    assert h2c.wait(plain).data == frame(b"done")


def test_generous_or_malformed_deadline_does_not_cancel(h2c):
    for timeout in ("1H", "5M", "20S", "bogus", "123456789S"):
        r = h2c.call("/mirta.test.Echo/Busy", frame(b"50"), [("grpc-timeout", timeout)])
        assert r.data == frame(b"done"), timeout


# ---- concurrency and misbehaving clients ----

def test_many_concurrent_streams_on_one_connection(h2c):
    streams = [h2c.start(ECHO, body=frame(b"n%d" % i)) for i in range(300)]
    for i, r in enumerate(h2c.wait(streams, timeout=30)):
        assert r.data == frame(b"n%d" % i) and r.trailers == {"grpc-status": "0"}


def test_server_survives_garbage_and_clients_vanishing(server):
    # Garbage after a valid preface: the session ends the connection.
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as sock:
        sock.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + os.urandom(4096))
        time.sleep(0.2)
    # Gone mid-body, and gone while the operation runs.
    for path, body, end in ((ECHO, frame(b"x" * 1000)[:500], False),
                            ("/mirta.test.Echo/Busy", frame(b"300"), True)):
        client = H2Client(server.port)
        client.start(path, body=body, end=end)
        time.sleep(0.05)
        client.sock.shutdown(socket.SHUT_RDWR)
        client.close()
    # A reset stream while its operation runs.
    client = H2Client(server.port)
    stream = client.start("/mirta.test.Echo/Busy", body=frame(b"300"))
    client.conn.reset_stream(stream)
    client.flush()
    time.sleep(0.5)
    assert client.call(ECHO, frame(b"still here")).data == frame(b"still here")
    client.close()
    assert server.alive()


# ---- a real gRPC client ----

def generic(channel, path):
    return channel.unary_unary(path)


def test_grpcio_client_sees_the_same_statuses(server):
    with server.channel() as ch:
        assert generic(ch, ECHO)(b"hello", timeout=10) == b"hello"
        assert generic(ch, ECHO + "?x=1")(b"q", timeout=10) == b"q"
        assert len(generic(ch, ECHO)(b"a" * LIMIT, timeout=30)) == LIMIT
        cases = [
            (lambda: generic(ch, ECHO)(b"a" * (LIMIT + 1), timeout=30), grpc.StatusCode.OUT_OF_RANGE,
             "Error, message length too large: found 4194305 bytes, the limit is: 4194304 bytes"),
            (lambda: generic(ch, ECHO)(b"x", timeout=10, compression=grpc.Compression.Gzip),
             grpc.StatusCode.UNIMPLEMENTED, "Content is compressed with `gzip` which isn't supported"),
            (lambda: generic(ch, "/mirta.test.Echo/Nope")(b"x", timeout=10),
             grpc.StatusCode.UNIMPLEMENTED, ""),
            (lambda: generic(ch, "/mirta.test.Echo/Fail")("naïve 100%\n".encode(), timeout=10),
             grpc.StatusCode.INVALID_ARGUMENT, "naïve 100%\n"),
        ]
        for call, code, details in cases:
            with pytest.raises(grpc.RpcError) as err:
                call()
            assert err.value.code() == code
            assert (err.value.details() or "") == details


def test_grpcio_concurrent_calls(server):
    with server.channel() as ch, ThreadPoolExecutor(16) as pool:
        echo = generic(ch, ECHO)
        results = list(pool.map(lambda i: echo(b"%d" % i, timeout=20), range(400)))
        assert results == [b"%d" % i for i in range(400)]


def test_ipv6_loopback():
    try:
        socket.create_server(("::1", 0), family=socket.AF_INET6).close()
    except OSError:
        pytest.skip("no IPv6 loopback here")
    s = EchoServer(host="::1")
    try:
        with s.channel() as ch:
            assert generic(ch, ECHO)(b"six", timeout=10) == b"six"
    finally:
        s.stop()


# ---- listener ----

def test_bind_failure_reports_the_transport_error_chain(server):
    r = subprocess.run([TEST_SERVER, f"127.0.0.1:{server.port}"], capture_output=True, timeout=10)
    assert r.returncode == 1
    assert r.stderr.decode() == ("Error: transport error\n"
                                 "  0: error creating server listener: Address already in use (os error 98)\n"
                                 "  1: Address already in use (os error 98)\n")


def test_out_of_descriptors_is_logged_and_accepting_resumes():
    s = EchoServer()
    held = []
    try:
        with s.channel() as ch:  # the runtime's own descriptors exist from the first call on
            assert generic(ch, ECHO)(b"warm", timeout=10) == b"warm"
        time.sleep(0.2)
        # Room for a few connections beyond what the server holds open now.
        in_use = len(os.listdir(f"/proc/{s.proc.pid}/fd"))
        resource.prlimit(s.proc.pid, resource.RLIMIT_NOFILE, (in_use + 6, in_use + 6))
        held = [socket.create_connection(("127.0.0.1", s.port), timeout=2) for _ in range(16)]
        deadline = time.time() + 5
        while not any("accept error: Too many open files (os error 24)" in l for l in s.lines):
            assert time.time() < deadline, s.lines
            time.sleep(0.05)
        line = next(l for l in s.lines if "accept error" in l)
        assert " ERROR " in line and "mirta_search::grpc" in line
        for sock in held:
            sock.close()
        held = []
        # Accepting resumes after its pause once descriptors are free again.
        with s.channel() as ch:
            assert generic(ch, ECHO)(b"back", timeout=20) == b"back"
        assert s.alive()
    finally:
        for sock in held:
            sock.close()
        s.stop()
