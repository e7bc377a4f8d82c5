"""Three replicas on the sample data behind Debian's nginx with the shipped configuration:
answers through nginx equal direct ones; a replica killed with SIGKILL under load costs at
most the calls in flight at that instant; a rolling restart costs nothing to a client that
retries UNAVAILABLE once. Loopback only; bounded in time."""
import os
import signal
import time
from pathlib import Path

import grpc
import pytest

from conftest import Server, free_port, pb2
from nginx_front import NGINX, Load, Nginx
from test_quickstart import mirta_query, needs_locations, sample  # noqa: F401 (the sample data fixture)

HEALTH_CHECK = "/grpc.health.v1.Health/Check"
SEARCH = "/mirta_search.MirtaSearchService/SearchLocations"
BOX = "/mirta_search.MirtaSearchService/GetChargingStationsInBox"
QUERIES = ["berlin", "paris", "london", "new york", "san francisco", "madrid", "tokyo", "rio"]

pytestmark = [needs_locations,
              pytest.mark.skipif(not os.access(NGINX, os.X_OK), reason="nginx-light is not installed")]


@pytest.fixture(scope="module")
def replicas(sample):
    started = [Server(sample / "index" / "core-search-manifest.json", sample / "chargers.json")
               for _ in range(3)]
    yield started
    for r in started:
        r.stop()


@pytest.fixture(scope="module")
def nginx(replicas, tmp_path_factory):
    front = Nginx(tmp_path_factory.mktemp("nginx"), [r.addr for r in replicas])
    yield front
    front.stop()


def raw_call(addr, path, request):
    with grpc.insecure_channel(addr) as channel:
        return channel.unary_unary(path)(request, timeout=10)


@pytest.fixture(scope="module")
def calls(replicas):
    """(path, request, direct answer) for a mix of searches and box queries."""
    m = pb2()
    requests = [(SEARCH, m.SearchLocationsRequest(query=q, limit=20).SerializeToString()) for q in QUERIES]
    requests.append((BOX, m.ChargingStationBoxRequest(min_longitude=13.0, min_latitude=52.3, max_longitude=13.8,
                                                      max_latitude=52.75).SerializeToString()))
    table = [(path, request, raw_call(replicas[0].addr, path, request)) for path, request in requests]
    assert all(m.SearchLocationsResponse.FromString(a).hits for p, _, a in table if p == SEARCH)
    assert m.ChargingStationBoxResponse.FromString(table[-1][2]).stations
    return table


def restart(replica, sample):
    replica.stop()
    return Server(sample / "index" / "core-search-manifest.json", sample / "chargers.json", port=replica.port)


def test_answers_through_nginx_equal_direct_ones(replicas, nginx, calls):
    for replica in replicas:
        for path, request, direct in calls:
            assert raw_call(replica.addr, path, request) == direct
    # Round robin: more calls than replicas, so every replica answers some of them.
    for _ in range(2):
        for path, request, direct in calls:
            assert raw_call(nginx.addr, path, request) == direct, nginx.error_log()
    assert raw_call(nginx.addr, HEALTH_CHECK, b"") == b"\x08\x01"  # SERVING
    # The probe script works against a replica and through the balancer alike.
    for addr in (replicas[1].addr, nginx.addr):
        done = mirta_query("--addr", addr, "health")
        assert (done.returncode, done.stdout) == (0, "SERVING\n"), done.stderr


def test_sigkill_of_a_replica_under_load_loses_only_calls_in_flight(replicas, nginx, calls, sample):
    load = Load(nginx.addr, calls, threads=4, max_seconds=40)
    try:
        load.wait_for_calls(300)
        victim = replicas[0]
        before_kill = time.monotonic()
        victim.proc.send_signal(signal.SIGKILL)
        victim.proc.wait(timeout=10)
        after_kill = time.monotonic()
        load.wait_for_calls(600)
    finally:
        records = load.stop()
        replicas[0] = restart(replicas[0], sample)

    assert len(records) >= 900
    for r in records:
        if r.code == grpc.StatusCode.OK:
            assert r.correct, "an answer through nginx differs from the direct one"
        else:
            in_flight = r.start < after_kill and r.end > before_kill
            assert r.code == grpc.StatusCode.UNAVAILABLE and in_flight, (r, nginx.error_log())
    after = [r for r in records if r.start > after_kill]
    assert len(after) >= 500 and all(r.code == grpc.StatusCode.OK for r in after)
    failed = sum(r.code != grpc.StatusCode.OK for r in records)
    print(f"SIGKILL under load: {len(records)} calls, {failed} UNAVAILABLE (in flight at the kill)")


def test_rolling_restart_with_one_client_retry_loses_no_call(replicas, nginx, calls, sample):
    load = Load(nginx.addr, calls, threads=4, max_seconds=40, retry_unavailable=True)
    try:
        load.wait_for_calls(200)
        for i in range(len(replicas)):
            # No graceful shutdown exists: SIGTERM ends the replica at once, as systemd or
            # Kubernetes would stop it; nginx and the client's retry cover the gap.
            replicas[i].proc.send_signal(signal.SIGTERM)
            replicas[i].proc.wait(timeout=10)
            replicas[i] = restart(replicas[i], sample)
            # Before the next one goes: nginx takes a replica that failed back only after
            # fail_timeout, and restarting faster would leave it no live replica at all.
            time.sleep(nginx.fail_timeout + 0.5)
            load.wait_for_calls(100)
    finally:
        records = load.stop()

    failed = [r for r in records if r.code != grpc.StatusCode.OK]
    print(f"rolling restart of {len(replicas)} replicas: {len(records)} calls, "
          f"{load.first_attempt_failures} failed first attempts, {len(failed)} failed after one retry")
    assert not failed, (failed[:5], nginx.error_log())
    assert all(r.correct for r in records)


def test_no_live_replica_is_a_grpc_unavailable(tmp_path):
    front = Nginx(tmp_path, [f"127.0.0.1:{free_port()}"])
    try:
        with grpc.insecure_channel(front.addr) as channel, pytest.raises(grpc.RpcError) as failure:
            channel.unary_unary(SEARCH)(b"", timeout=10)
    finally:
        front.stop()
    assert failure.value.code() == grpc.StatusCode.UNAVAILABLE
    assert failure.value.details() == "no mirta-search replica could take the call"
