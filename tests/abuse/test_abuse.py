"""Abusive HTTP/2 clients against the real service, one kind of abuse per case: the
service stays up, its resident memory stays within a stated bound of its level
before, a fresh client's call gets the right answer during and after the abuse,
and memory comes back once the abusive connection is gone. Loopback only; every
case is bounded in count and time. Memory and answers are asserted, never timings."""
import resource
import socket
import time
from concurrent.futures import ThreadPoolExecutor

import grpc
import pytest

from harness import (BOX_METHOD, MiB, PREFACE, RawClient, Service, box_request,
                     continuation_flood, expected_ids, grpc_frame, huge_header_list, ping_flood,
                     rapid_reset, raw_socket, send_bounded, settings_flood, station_ids,
                     unanswerable_calls, unread_box_calls, upload_partials)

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
    # The client never reads; the service stops reading it when its responses are over budget.
    client, sent = unread_box_calls(service.port, 4000, seconds=15)
    time.sleep(1)
    service.assert_within(64 * MiB, f"{sent} bytes of calls whose responses are never read")
    service.check()
    client.close()
    settle(service)


@pytest.mark.parametrize("name, make", [
    ("rapid reset", rapid_reset),
    ("300,000 answered calls, never reading", unanswerable_calls),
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
