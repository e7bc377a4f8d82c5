"""Synthetic charging stations: plausible records in the charger overlay format.

Used by the sample data (chargers around real cities) and by bench/gen_corpus.py
(overlays of any size). Every record carries all fourteen keys of the overlay
format, except that some optional keys are left out on purpose, and others are
null, so loaders meet both forms. Standard library only.
"""
import json
import math

# Fictional operators and networks: a mix of scripts and of name lengths.
OPERATORS = [
    "Stadtwerke Nordheim", "EnergiePunkt", "VoltWeg GmbH", "Ladestrom Süd",
    "Borne Rapide", "Électricité du Val", "Recharge Cité", "Carga Verde",
    "Energía Rápida", "Punto de Recarga Sol", "Ładuj Teraz", "Prąd Miejski",
    "Φόρτιση Πόλης", "Ηλεκτροκίνηση Α.Ε.", "Şarj Noktası", "Hızlı Enerji",
    "Northway Charging", "GridSpot", "Harbour Power Co-op", "Municipal Car Park",
]
NETWORKS = [
    "Alpha Network", "Ladeverbund West", "Réseau Borne+", "Red Carga",
    "Sieć Ładowania", "Δίκτυο Φόρτισης", "Şarj Ağı", "OpenPlug",
]
# (power in kW, plug types, alternating current?)
POWER_CLASSES = [
    (3.7, "Schuko", True),
    (7.4, "Type2", True),
    (11.0, "Type2", True),
    (22.0, "Type2", True),
    (22.0, "Type2;Schuko", True),
    (43.0, "Type2;Type2 Tethered", True),
    (50.0, "CCS;CHAdeMO", False),
    (50.0, "CCS;CHAdeMO;Type2", False),
    (75.0, "CCS", False),
    (150.0, "CCS", False),
    (150.0, "CCS;CHAdeMO", False),
    (300.0, "CCS", False),
    (350.0, "CCS;NACS", False),
]
# Slow AC points are the most common, as on real maps.
POWER_WEIGHTS = [4, 10, 14, 22, 6, 3, 8, 3, 3, 5, 2, 2, 1]
SOURCES = ["synthetic"]

_METRES_PER_DEGREE = 111_320.0


def offset_point(rng, lat, lon, radius_m):
    """A point uniformly spread over the disc of radius_m around (lat, lon)."""
    distance = radius_m * math.sqrt(rng.random())
    bearing = rng.random() * 2.0 * math.pi
    dlat = distance * math.cos(bearing) / _METRES_PER_DEGREE
    cos_lat = max(math.cos(math.radians(lat)), 0.01)
    dlon = distance * math.sin(bearing) / (_METRES_PER_DEGREE * cos_lat)
    new_lat = min(max(lat + dlat, -90.0), 90.0)
    new_lon = (lon + dlon + 180.0) % 360.0 - 180.0
    return new_lat, new_lon


def charger_record(rng, record_id, lat, lon, source="synthetic"):
    """One overlay record (a dict in the format's key order) for a station at lat/lon."""
    power, plugs, is_ac = rng.choices(POWER_CLASSES, POWER_WEIGHTS)[0]
    roll = rng.random()
    operator = rng.choice(OPERATORS) if roll < 0.75 else None
    network = rng.choice(NETWORKS) if rng.random() < 0.5 else None
    record = {
        "id": record_id,
        "source": source,
        "lat": round(lat, 6),
        "lon": round(lon, 6),
        "power_kw": power if rng.random() < 0.93 else None,
        "operator": operator,
        "network": network,
        "plug_types": plugs if rng.random() < 0.9 else None,
        "is_fast_ac": is_ac and power >= 22.0,
        "is_fast_dc": not is_ac,
    }
    if rng.random() < 0.8:
        node = rng.randrange(1, 9_000_000_000)
        record["nearest_node_id"] = node
        record["nearest_edge_from_node"] = node
        record["nearest_edge_to_node"] = node + rng.randrange(1, 5000)
        record["edge_offset_m"] = round(rng.random() * 180.0, 1)
    elif rng.random() < 0.5:
        # Explicit nulls, the other way a record says "no value".
        record["nearest_node_id"] = None
        record["nearest_edge_from_node"] = None
        record["nearest_edge_to_node"] = None
        record["edge_offset_m"] = None
    # Otherwise the four routing keys are absent altogether.
    return record


def write_overlay(records, out):
    """Writes records as one JSON array, one record per line, without holding them all."""
    out.write("[")
    first = True
    for record in records:
        out.write("\n" if first else ",\n")
        out.write(json.dumps(record, ensure_ascii=False, separators=(",", ":")))
        first = False
    out.write("\n]\n")
