"""Harness of the gateway tests: the real service on a small fixture index, the gateway
in front of it as its own process, and a plain HTTP client. The service helpers are the
black-box tests' own."""
import importlib.util
import json
import os
import subprocess
import urllib.error
import urllib.request
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("MIRTA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("MIRTA_BUILD_DIR", SOURCE_DIR / "build"))
GATEWAY = SOURCE_DIR / "tools" / "mirta-gateway" / "mirta-gateway"
STUBS = Path(os.environ.get("MIRTA_GATEWAY_STUBS", BUILD_DIR / "generated" / "python"))
PROTO_DIR = SOURCE_DIR / "tools" / "mirta-search" / "proto"
# What mirta-index writes beside the bucket files for AutocompleteLocations.
DICTIONARY_FILE = "core-search-token-dictionary.bin"

_found = importlib.util.spec_from_file_location("blackbox_harness", SOURCE_DIR / "tests" / "blackbox" / "conftest.py")
blackbox = importlib.util.module_from_spec(_found)
_found.loader.exec_module(blackbox)
Server, free_port, unary, pb2 = blackbox.Server, blackbox.free_port, blackbox.unary, blackbox.pb2
index_bin, make_sample_data = blackbox.index_bin, blackbox.make_sample_data


def gateway_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("MIRTA_GATEWAY_")}
    env.update(extra)
    return env


class Gateway:
    """mirta-gateway on a free loopback port; its standard output lines are collected."""

    def __init__(self, service_addr, *extra_args, stubs=STUBS):
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.lines = []
        args = ["/usr/bin/python3", str(GATEWAY), "--listen", f"127.0.0.1:{self.port}", "--service", service_addr]
        if stubs is not None:
            args += ["--stubs", str(stubs)]
        self.proc = subprocess.Popen([*args, *extra_args], env=gateway_env(), stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        blackbox.collect_lines(self.proc.stdout, self.lines)
        blackbox.wait_listening(self.proc, self.port, "gateway", timeout=30, output=lambda: "".join(self.lines))

    def fetch(self, path, method="GET", timeout=30):
        """(HTTP status, content type, body bytes)."""
        request = urllib.request.Request(self.url + path, method=method)
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return response.status, response.headers.get_content_type(), response.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers.get_content_type(), e.read()

    def get(self, path, method="GET", timeout=30):
        """(HTTP status, content type, body parsed as JSON)."""
        status, ctype, body = self.fetch(path, method, timeout)
        return status, ctype, json.loads(body)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)


FIXTURE_DOCS = [
    # 2^53 + 1 and 2^64 - 1: neither survives a trip through a JavaScript number.
    {"id": 9007199254740993, "lat": 52.516667, "lon": 13.4, "text": "Berlin, Germany",
     "attr1": 1, "attr2": 7, "attr3": 82},
    {"id": 18446744073709551615, "lat": 44.4687, "lon": -71.1851, "text": "Berlin, New Hampshire, United States",
     "attr1": 1, "attr2": 9},
    {"id": 3, "lat": 52.566667, "lon": 13.316667, "text": "Berlin-Tegel (EDDT), Germany",
     "attr1": 2, "attr2": 7, "attr3": 82},
    {"id": 4, "lat": 48.133333, "lon": 11.566667, "text": "Munich, Bavaria, Germany",
     "attr1": 1, "attr2": 7, "attr3": 82},
    {"id": 5, "lat": 47.366667, "lon": 8.55, "text": "Zürich, Switzerland", "attr1": 1, "attr2": 7, "attr3": 59},
]


def charger(id, lat, lon, power_kw=None, operator=None, network=None, source="synthetic"):
    return {"id": id, "source": source, "lat": lat, "lon": lon, "power_kw": power_kw, "operator": operator,
            "network": network, "plug_types": None, "is_fast_ac": False, "is_fast_dc": power_kw is not None}


FIXTURE_CHARGERS = [
    charger(9007199254740993, 52.50, 13.40, 22, operator="Stadtwerk"),
    charger(48, 48.13, 11.57, 50, operator="Munich only"),
    charger(-7, 52.51, 13.41, source="import"),
    charger(3, 52.52, 13.42, 7.4, network="Net N"),
    charger(4, 52.53, 13.43, 150, operator="Fast"),
]


def build_fixture(directory):
    """(manifest, overlay) of the fixture index in directory."""
    directory = Path(directory)
    docs = directory / "docs.jsonl"
    docs.write_text("".join(json.dumps(d, ensure_ascii=False) + "\n" for d in FIXTURE_DOCS), encoding="utf-8")
    subprocess.run([index_bin(), "--input", str(docs), "--output", str(directory / "index"), "--with-index-files"],
                   check=True, capture_output=True, timeout=120)
    overlay = directory / "chargers.json"
    overlay.write_text(json.dumps(FIXTURE_CHARGERS), encoding="utf-8")
    return directory / "index" / "core-search-manifest.json", overlay


@pytest.fixture(scope="module")
def fixture_data(tmp_path_factory):
    return build_fixture(tmp_path_factory.mktemp("fixture"))


@pytest.fixture(scope="module")
def service(fixture_data):
    server = Server(*fixture_data)
    yield server
    server.stop()


@pytest.fixture(scope="module")
def gateway(service):
    gw = Gateway(service.addr)
    yield gw
    gw.stop()
