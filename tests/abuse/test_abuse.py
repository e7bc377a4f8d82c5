"""Abusive HTTP/2 clients against the real service, one kind of abuse per case: the
service stays up, its resident memory stays within a stated bound of its level
before, a fresh client's call gets the right answer during and after the abuse,
and memory comes back once the abusive connection is gone. Loopback only; every
case is bounded in count and time. Memory and answers are asserted, never timings."""
import resource
import socket
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import grpc
import h2.settings
import pytest

from harness import (BOX_METHOD, MiB, PREFACE, SEARCH_METHOD, RawClient, Service, box_request,
                     expected_ids, grpc_frame, h2_frame, raw_socket, request_header_block,
                     send_bounded, station_ids)

# After the abusive connection ends, RSS returns to within this of the level before.
SETTLED = 24 * MiB


@pytest.fixture
def service(tmp_path):
    s = Service(tmp_path)
    yield s
    assert s.alive(), "the service died"
    s.stop()


def settle(service, bound=SETTLED, seconds=10):
    """Waits (bounded) for RSS to come back near the baseline; asserts it did."""
    deadline = time.time() + seconds
    while service.rss() - service.baseline > bound and time.time() < deadline:
        time.sleep(0.2)
    service.assert_within(bound, "after the abusive connection closed")
    service.check()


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


def test_partial_bodies_on_one_connection_are_held_within_budget(service):
    client = RawClient(service.port)
    peak = upload_partials([client], 300, service, seconds=12)
    service.assert_within(64 * MiB, "300 partial 4 MB uploads")
    assert peak - service.baseline <= 64 * MiB
    service.check()
    # Stuck holders are answered so that the connection does not stall for good.
    codes = {a["headers"].get("grpc-status") for a in client.answers.values() if a["headers"]}
    assert "8" in codes, codes
    message = next(a["headers"]["grpc-message"] for a in client.answers.values()
                   if a["headers"].get("grpc-status") == "8")
    assert "over its memory budget" in message
    client.close()
    settle(service)


def test_partial_bodies_on_ten_connections_stay_within_the_process_budget(service):
    clients = [RawClient(service.port) for _ in range(10)]
    peak = upload_partials(clients, 40, service, seconds=15)
    assert peak - service.baseline <= 512 * MiB, f"peak grew by {(peak - service.baseline) / MiB:.0f} MiB"
    service.check()
    for client in clients:
        client.close()
    settle(service)


def test_many_concurrent_large_messages_all_get_their_answer(service):
    """A well-behaved client: 24 concurrent 4 MiB requests on one connection are paced,
    none is dropped."""
    request = box_request(padding=4 * MiB - 200)
    assert len(request) <= 4 * MiB
    with grpc.insecure_channel(f"127.0.0.1:{service.port}") as channel:
        call = channel.unary_unary(BOX_METHOD)
        with ThreadPoolExecutor(24) as pool:
            answers = list(pool.map(lambda _: station_ids(call(request, timeout=120)), range(24)))
    assert all(ids == expected_ids() for ids in answers)
    settle(service)


def test_unread_responses_stop_new_calls_instead_of_piling_up(service):
    # Stream windows of 0: not one byte of any response can be sent.
    client = RawClient(service.port, {h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 0})
    body = grpc_frame(box_request())
    blocks = []
    for _ in range(4000):
        client.start(BOX_METHOD, body)
        blocks.append(client.conn.data_to_send())
    data = b"".join(blocks)
    # The client never reads; the service stops reading it when its responses are over budget.
    sent = send_bounded(client.sock, data, seconds=15)
    time.sleep(1)
    service.assert_within(64 * MiB, f"{sent} bytes of calls whose responses are never read")
    service.check()
    client.close()
    settle(service)


def rapid_reset(count=100_000):
    block = request_header_block()
    out = [PREFACE, h2_frame(4, 0, 0)]
    for i in range(count):
        stream = 2 * i + 1
        out.append(h2_frame(1, 0x4, stream, block))  # HEADERS, END_HEADERS
        out.append(h2_frame(3, 0, stream, b"\0\0\0\x08"))  # RST_STREAM CANCEL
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


@pytest.mark.parametrize("name, make", [
    ("rapid reset", rapid_reset),
    ("CONTINUATION flood", continuation_flood),
    ("PING flood without reading", ping_flood),
    ("SETTINGS flood without reading", settings_flood),
    ("header list far over any sane size", huge_header_list),
])
def test_floods_are_cut_off(service, name, make):
    sock = raw_socket(service.port)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # and we never read
    send_bounded(sock, make(), seconds=15)
    service.assert_within(64 * MiB, name)
    service.check()
    sock.close()
    settle(service)


def closed_by_peer(sock, seconds):
    """Reads (the server's SETTINGS may come first) until the peer closes."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        sock.settimeout(max(deadline - time.time(), 0.01))
        try:
            if sock.recv(1 << 16) == b"":
                return True
        except socket.timeout:
            return False
        except OSError:
            return True
    return False


def test_connections_that_never_finish_the_preface_are_closed(service):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 3200:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    fds_before = service.descriptors()
    idle = []
    try:
        idle = [raw_socket(service.port) for _ in range(3000)]
        half = raw_socket(service.port)
        half.sendall(PREFACE[:10])
        idle.append(half)
        deadline = time.time() + 10
        while service.descriptors() < fds_before + 3000 and time.time() < deadline:
            time.sleep(0.1)
        service.assert_within(64 * MiB, "3,000 idle connections")
        service.check()
        # The handshake time limit closes every one of them; nothing is answered.
        for sock in idle:
            assert closed_by_peer(sock, seconds=20)
        deadline = time.time() + 5
        while service.descriptors() > fds_before + 5 and time.time() < deadline:
            time.sleep(0.1)
        assert service.descriptors() <= fds_before + 5
    finally:
        for sock in idle:
            sock.close()
    settle(service)


def test_ten_thousand_small_calls_on_one_connection_are_all_answered(service):
    client = RawClient(service.port)
    sizes = {}
    for i in range(10_000):
        limit = 1 + i % 50
        sizes[client.start(BOX_METHOD, grpc_frame(box_request(max_results=limit)))] = limit
        if i % 500 == 499:
            client.flush()
            client.pump(0.001)
    client.flush()
    deadline = time.time() + 90
    while not all(a["ended"] for a in client.answers.values()):
        assert time.time() < deadline, "not every call was answered in time"
        assert client.pump(1.0), "the connection was closed"
    for stream, limit in sizes.items():
        answer = client.answers[stream]
        assert answer["headers"].get("grpc-status") == "0", answer["headers"]
        assert station_ids(answer["data"][5:]) == expected_ids(limit)
    service.assert_within(64 * MiB, "10,000 calls")
    client.close()
