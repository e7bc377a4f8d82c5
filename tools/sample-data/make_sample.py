#!/usr/bin/python3
"""Turns the libgweather-4 locations list into sample documents and a synthetic charger overlay.

    make_sample.py --docs OUT.jsonl --chargers OUT.json [--locations Locations.xml] [--seed S]

Documents (JSON Lines, the input of mirta-index), one per city and per weather
station with coordinates:
  text   "Berlin, Germany", "Munich, Bavaria, Germany" (city, state where the list
         has one and the city's name does not already hold it, country); stations
         add their code: "Hamburg-Finkenwerder (EDHI), Germany"
  id     stable: the first 48 bits of SHA-1 over kind, country, state, name and code
  attr1  kind: 1 = city, 2 = weather station
  attr2  continent group of the list (see CONTINENTS), 0 if unknown
  attr3  country: ISO 3166 alpha-2 code packed as (first - 'A') * 26 + (second - 'A'),
         so "DE" is 82; absent (stored as "no value") where the list has no code

Chargers: 2 to 12 synthetic stations within 8 km of each city, 30 to 60 within
15 km of a capital, the same for a given seed and city on every run. They are
not real stations.
"""
import argparse
import hashlib
import json
import os
import random
import sys
from pathlib import Path

import locations
import synthetic_chargers

ATTR1_CITY = 1
ATTR1_STATION = 2
CONTINENTS = {
    "Africa": 1, "Antarctica": 2, "Asia": 3, "Atlantic": 4, "Australasia and Oceania": 5,
    "Central and South America": 6, "Europe": 7, "Middle East": 8, "North America": 9,
}
CHARGER_RADIUS_M = 8000.0
CHARGERS_PER_CITY = (2, 12)
CAPITAL_RADIUS_M = 15000.0
CHARGERS_PER_CAPITAL = (30, 60)


def document_text(place):
    parts = [f"{place.name} ({place.code})" if place.code else place.name]
    # "Berlin-Tegel, Berlin" would repeat a word, which the ranking rewards: the
    # station would then outrank the city of Berlin itself.
    if place.state and place.state.casefold() not in place.name.casefold():
        parts.append(place.state)
    parts.append(place.country)
    return ", ".join(parts)


def country_code(iso):
    if len(iso) != 2 or not ("A" <= iso[0] <= "Z" and "A" <= iso[1] <= "Z"):
        return None
    return (ord(iso[0]) - 65) * 26 + (ord(iso[1]) - 65)


def _hash_id(key):
    return int.from_bytes(hashlib.sha1(key.encode("utf-8")).digest()[:6], "big")


def assign_ids(places):
    """Stable ids: a hash of what names the place; repeats of a key get a counter."""
    seen_keys = {}
    used_ids = set()
    for place in places:
        key = "|".join((place.kind, place.iso_code, place.state, place.name, place.code))
        count = seen_keys.get(key, 0)
        seen_keys[key] = count + 1
        if count:
            key += f"#{count}"
        doc_id = _hash_id(key)
        while doc_id in used_ids or doc_id == 0:
            key += "+"
            doc_id = _hash_id(key)
        used_ids.add(doc_id)
        yield doc_id, place


def document(doc_id, place):
    doc = {
        "id": doc_id,
        "lat": round(place.lat, 6),
        "lon": round(place.lon, 6),
        "text": document_text(place),
        "attr1": ATTR1_CITY if place.kind == locations.KIND_CITY else ATTR1_STATION,
        "attr2": CONTINENTS.get(place.region, 0),
    }
    code = country_code(place.iso_code)
    if code is not None:
        doc["attr3"] = code
    return doc


def chargers_around(cities, seed):
    """Synthetic records around each (city id, place); ids count up from 1."""
    next_id = 1
    for city_id, place in cities:
        # Seeded per city, so one city's chargers do not depend on the others.
        rng = random.Random(f"{seed}:{city_id}")
        count, radius = ((CHARGERS_PER_CAPITAL, CAPITAL_RADIUS_M) if place.capital
                         else (CHARGERS_PER_CITY, CHARGER_RADIUS_M))
        for _ in range(rng.randint(*count)):
            lat, lon = synthetic_chargers.offset_point(rng, place.lat, place.lon, radius)
            yield synthetic_chargers.charger_record(rng, next_id, lat, lon)
            next_id += 1


def _write_atomically(path, write):
    path = Path(path)
    tmp = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    try:
        with open(tmp, "w", encoding="utf-8") as out:
            write(out)
        os.replace(tmp, path)
    finally:
        tmp.unlink(missing_ok=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--locations", help="Locations.xml (default: the installed libgweather-4 list)")
    parser.add_argument("--docs", required=True, help="output JSON Lines documents")
    parser.add_argument("--chargers", required=True, help="output charger overlay (JSON array)")
    parser.add_argument("--seed", default="mirta-sample-1", help="seed of the synthetic chargers")
    args = parser.parse_args(argv)

    source = args.locations or locations.find_locations_file()
    if source is None:
        sys.exit("make_sample: no Locations.xml found; install libgweather-4-common")
    try:
        skipped = []
        docs = list(assign_ids(locations.read_places(source, skipped)))
    except (OSError, ValueError, SyntaxError) as e:
        sys.exit(f"make_sample: cannot read {source}: {e}")

    def write_docs(out):
        for doc_id, place in docs:
            out.write(json.dumps(document(doc_id, place), ensure_ascii=False) + "\n")

    cities = [(doc_id, place) for doc_id, place in docs if place.kind == locations.KIND_CITY]
    _write_atomically(args.docs, write_docs)
    _write_atomically(args.chargers,
                      lambda out: synthetic_chargers.write_overlay(chargers_around(cities, args.seed), out))
    for reason in skipped:
        print(f"make_sample: skipped {reason}", file=sys.stderr)
    print(f"make_sample: {len(docs)} documents ({len(cities)} cities) and synthetic chargers around every city",
          file=sys.stderr)


if __name__ == "__main__":
    main()
