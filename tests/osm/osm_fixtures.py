"""Running mirta-osm on the hand-written fixtures of fixtures/ in a temporary directory."""
import json
import os
import subprocess
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
FIXTURES = HERE / "fixtures"
SOURCE_DIR = Path(os.environ.get("MIRTA_SOURCE_DIR", HERE.parents[1]))
BUILD_DIR = Path(os.environ.get("MIRTA_BUILD_DIR", SOURCE_DIR / "build"))
OSM_BIN = os.environ.get("MIRTA_OSM_BIN", str(BUILD_DIR / "tools" / "mirta-osm" / "mirta-osm"))
INDEX_BIN = os.environ.get("MIRTA_INDEX_BIN", str(BUILD_DIR / "tools" / "mirta-index" / "mirta-index"))

# The boundaries every other fixture lies in: Deutschland > Bayern > Musterstadt, Nachbarort.
BOUNDARIES = "boundaries.osm"


def osmium(*args):
    done = subprocess.run(["osmium", *map(str, args)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr


def to_pbf(out, *names, uncompressed=False):
    """The fixtures merged (their ids never collide) into one PBF file."""
    fmt = ["-f", "pbf,pbf_compression=none"] if uncompressed else []
    osmium("merge", *(FIXTURES / n for n in names), "-o", out, "--overwrite", *fmt)
    return Path(out)


def run_osm(*args, timeout=120):
    return subprocess.run([OSM_BIN, *map(str, args)], capture_output=True, text=True, timeout=timeout)


class Import:
    """An import's output: documents by id, charger records by id, the summary text."""

    def __init__(self, out, done):
        self.out = Path(out)
        self.stdout = done.stdout
        self.docs = {}
        for line in (self.out / "docs.jsonl").read_text(encoding="utf-8").splitlines():
            doc = json.loads(line)
            assert doc["id"] not in self.docs, f"id {doc['id']} twice"
            self.docs[doc["id"]] = doc
        self.chargers = {r["id"]: r for r in json.loads((self.out / "chargers.json").read_text(encoding="utf-8"))}

    def texts(self, layer):
        return sorted(d["text"] for d in self.docs.values() if d["attr1"] == layer)

    def count(self, label):
        """A number of the summary by its label."""
        for line in self.stdout.splitlines():
            if line.strip().startswith(label):
                return int(line.split()[-1])
        raise AssertionError(f"no summary line {label!r} in {self.stdout}")


def import_fixtures(tmp_path, *names, extra=()):
    pbf = to_pbf(tmp_path / "in.osm.pbf", *names)
    out = tmp_path / "out"
    done = run_osm(pbf, "--output", out, *extra)
    assert done.returncode == 0, done.stderr
    return Import(out, done)


def doc_id(osm_type, osm_id, role=0):
    return (osm_id << 4) | ({"node": 0, "way": 1, "relation": 2}[osm_type] << 2) | role


LAYER = {"country": 1, "region": 2, "county": 3, "city": 4, "village": 5, "suburb": 6, "locality": 7,
         "street": 8, "address": 9, "poi": 10, "station": 11}
DE = (ord("D") - 65) * 26 + (ord("E") - 65)


@pytest.fixture(scope="module")
def town(tmp_path_factory):
    """Every fixture imported together."""
    tmp = tmp_path_factory.mktemp("town")
    return import_fixtures(tmp, BOUNDARIES, "streets.osm", "addresses.osm", "holes.osm", "chargers.osm",
                           "places.osm")
