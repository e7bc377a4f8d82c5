#!/usr/bin/python3
"""Writes a synthetic country-sized OpenStreetMap extract for import benchmarks.

    gen_osm_extract.py --output country.osm.pbf [--towns 5300] [--seed 1]

A country boundary (ISO code ZZ) split into 16 regions, and towns on a jittered grid,
each with a municipality boundary, a place node, a grid of named streets split into
several ways, address nodes along the streets, buildings with addresses, points of
interest and charging stations. 5300 towns make about 10 million nodes. Written as
OPL and converted with osmium (Debian's osmium-tool). The same seed gives the same file.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

STREET_WORDS = ["Haupt", "Bahnhof", "Schul", "Garten", "Kirch", "Berg", "Wald", "Linden", "Birken", "Dorf",
                "Mühlen", "Wiesen", "Feld", "Sonnen", "Rosen", "Ahorn", "Eichen", "Markt", "Brunnen", "Tal"]
STREET_KINDS = ["straße", "weg", "gasse", "allee", "ring", "platz"]
TOWN_SYLLABLES = ["mus", "ter", "nach", "bar", "son", "nen", "wie", "sen", "berg", "au", "heim", "feld", "dorf",
                  "stein", "bach", "hof", "lin", "den", "ro", "sen"]
POI_TAGS = [("amenity", "cafe"), ("amenity", "restaurant"), ("shop", "bakery"), ("shop", "supermarket"),
            ("amenity", "pharmacy"), ("tourism", "hotel"), ("leisure", "park"), ("amenity", "school")]
OPERATORS = ["IONITY", "Stadtwerke", "EnBW", "Allego", "Fastned", "Tesla"]

LON0, LAT0 = 6.0, 47.0          # south-west corner of the country
WIDTH, HEIGHT = 9.0, 7.0        # degrees
NODE_STEP = 0.0007              # ~50 m between street nodes


def esc(text):
    """OPL escaping: everything but plain ASCII letters, digits and a few marks."""
    out = []
    for ch in text:
        if ch.isascii() and (ch.isalnum() or ch in "-_.:/;"):
            out.append(ch)
        else:
            out.append(f"%{ord(ch):x}%")
    return "".join(out)


def tags(pairs):
    return ",".join(f"{esc(k)}={esc(v)}" for k, v in pairs)


class Writer:
    """Nodes, ways and relations into three files, joined in OPL's order at the end."""

    def __init__(self, directory):
        self.files = [open(os.path.join(directory, n), "w", buffering=1 << 20) for n in ("n", "w", "r")]
        self.next = [1, 1, 1]

    def node(self, lon, lat, pairs=()):
        i = self.next[0]
        self.next[0] += 1
        self.files[0].write(f"n{i} v1 x{lon:.7f} y{lat:.7f} T{tags(pairs)}\n")
        return i

    def way(self, refs, pairs=()):
        i = self.next[1]
        self.next[1] += 1
        self.files[1].write(f"w{i} v1 T{tags(pairs)} N{','.join(f'n{r}' for r in refs)}\n")
        return i

    def relation(self, members, pairs):
        i = self.next[2]
        self.next[2] += 1
        self.files[2].write(f"r{i} v1 T{tags(pairs)} M{','.join(f'w{m}@{role}' for m, role in members)}\n")
        return i

    def close_into(self, path):
        for f in self.files:
            f.close()
        with open(path, "w") as out:
            for f in self.files:
                with open(f.name) as part:
                    shutil.copyfileobj(part, out, 1 << 20)


def square(w, lon0, lat0, lon1, lat1):
    corners = [w.node(lon0, lat0), w.node(lon1, lat0), w.node(lon1, lat1), w.node(lon0, lat1)]
    return w.way(corners + corners[:1])


def boundary(w, box, level, name, extra=()):
    way = square(w, *box)
    w.relation([(way, "outer")], [("type", "boundary"), ("boundary", "administrative"),
                                  ("admin_level", str(level)), ("name", name), *extra])


def town_name(rng, used):
    while True:
        name = "".join(rng.choice(TOWN_SYLLABLES) for _ in range(rng.randint(2, 3))).capitalize()
        if name not in used:
            used.add(name)
            return name


def town(w, rng, lon, lat, name, counters):
    size = rng.randint(6, 16)                   # streets each way
    length = rng.randint(30, 60)                # nodes per street
    span = length * NODE_STEP
    boundary(w, (lon - 0.002, lat - 0.002, lon + span + 0.002, lat + span + 0.002), 8, name)
    w.node(lon + span / 2, lat + span / 2, [("place", "town" if size > 10 else "village"), ("name", name),
                                            ("population", str(size * 900))])
    names = rng.sample([a + b for a in STREET_WORDS for b in STREET_KINDS], 2 * size)
    for s in range(2 * size):
        horizontal = s < size
        offset = (s % size) * span / size
        refs = []
        for k in range(length):
            x, y = (lon + k * NODE_STEP, lat + offset) if horizontal else (lon + offset, lat + k * NODE_STEP)
            refs.append(w.node(x, y))
        # A street is mapped as two or three ways that share their end nodes.
        cuts = sorted(rng.sample(range(2, length - 2), rng.randint(1, 2)))
        start = 0
        for cut in cuts + [length - 1]:
            w.way(refs[start:cut + 1], [("highway", "residential"), ("name", names[s])])
            start = cut
        counters["streets"] += 1
        # Houses beside the street: address nodes, and every fourth one a building.
        for k in range(0, length, 2):
            x, y = (lon + k * NODE_STEP, lat + offset + 0.0002) if horizontal else \
                   (lon + offset + 0.0002, lat + k * NODE_STEP)
            addr = [("addr:street", names[s]), ("addr:housenumber", str(k // 2 + 1))]
            if k % 8 == 0:
                d = 0.00008
                corners = [w.node(x, y), w.node(x + d, y), w.node(x + d, y + d), w.node(x, y + d)]
                w.way(corners + corners[:1], [("building", "house"), *addr])
            else:
                w.node(x, y, addr)
            counters["addresses"] += 1
    for _ in range(size):
        key, value = rng.choice(POI_TAGS)
        w.node(lon + rng.random() * span, lat + rng.random() * span,
               [(key, value), ("name", f"{value.capitalize()} {rng.choice(STREET_WORDS)}")])
    for _ in range(rng.randint(1, 4)):
        dc = rng.random() < 0.3
        sockets = [("socket:type2_combo", "2"), ("socket:type2_combo:output", "150 kW")] if dc else \
                  [("socket:type2", "2"), ("socket:type2:output", rng.choice(["11 kW", "22 kW"]))]
        w.node(lon + rng.random() * span, lat + rng.random() * span,
               [("amenity", "charging_station"), ("operator", rng.choice(OPERATORS)), *sockets])
        counters["stations"] += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--output", required=True, help="the .osm.pbf file to write")
    parser.add_argument("--towns", type=int, default=5300)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    counters = {"streets": 0, "addresses": 0, "stations": 0}
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(args.output))) as tmp:
        w = Writer(tmp)
        boundary(w, (LON0, LAT0, LON0 + WIDTH, LAT0 + HEIGHT), 2, "Synthland", [("ISO3166-1:alpha2", "ZZ")])
        for r in range(16):
            rx, ry = r % 4, r // 4
            boundary(w, (LON0 + rx * WIDTH / 4, LAT0 + ry * HEIGHT / 4, LON0 + (rx + 1) * WIDTH / 4,
                         LAT0 + (ry + 1) * HEIGHT / 4), 4, f"Region {chr(65 + r)}")
        columns = int(args.towns ** 0.5) + 1
        used = set()
        for t in range(args.towns):
            cx, cy = t % columns, t // columns
            lon = LON0 + (cx + 0.1 + 0.3 * rng.random()) * WIDTH / columns
            lat = LAT0 + (cy + 0.1 + 0.3 * rng.random()) * HEIGHT / columns
            town(w, rng, lon, lat, town_name(rng, used), counters)
        opl = os.path.join(tmp, "extract.opl")
        w.close_into(opl)
        subprocess.run(["osmium", "cat", opl, "-o", args.output, "--overwrite"], check=True)
    print(f"{args.output}: {w.next[0] - 1} nodes, {w.next[1] - 1} ways, {w.next[2] - 1} relations; "
          f"{args.towns} towns, {counters['streets']} streets, {counters['addresses']} addresses, "
          f"{counters['stations']} stations", file=sys.stderr)


if __name__ == "__main__":
    main()
