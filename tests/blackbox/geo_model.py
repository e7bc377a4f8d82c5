"""Plain models of the geographic request rules, for the differential tests: whether a
document passes a request's filters, and the great-circle distance of the search bias.
Deliberately naive (a scan of every document) so they can be trusted as references."""
import math

import search_index as si


def qualifies(doc, attr1=(), attr3=(), box=None):
    """Whether the document passes every filter given; box is (west, south, east, north)."""
    if attr1 and doc.get("attr1", 0) not in attr1:
        return False
    if attr3:
        stored = doc.get("attr3", 65535)
        if (-1 if stored == 65535 else stored) not in attr3:
            return False
    if box is not None:
        west, south, east, north = box
        lat, lon = si.f32(doc["lat"]), si.f32(doc["lon"])
        if not south <= lat <= north:
            return False
        if west <= east:
            return west <= lon <= east
        return lon >= west or lon <= east
    return True


def filter_fields(m, attr1=(), attr3=(), box=None):
    """The request fields for the filters."""
    fields = {}
    if attr1:
        fields["attr1_in"] = list(attr1)
    if attr3:
        fields["attr3_in"] = list(attr3)
    if box is not None:
        fields["within"] = m.BoundingBox(west=box[0], south=box[1], east=box[2], north=box[3])
    return fields


def distance_m(lat, lon, doc_lat, doc_lon):
    """The bias distance from (lat, lon) to a document at its stored position."""
    rad = 0.017453292519943295
    sp = math.sin((doc_lat - lat) * rad / 2)
    sl = math.sin((doc_lon - lon) * rad / 2)
    a = sp * sp + math.cos(lat * rad) * math.cos(doc_lat * rad) * (sl * sl)
    return 2 * math.atan2(math.sqrt(a), math.sqrt(max(1 - a, 0.0))) * 6371000


def random_box(rng):
    """Boxes of every kind: small and large, across the antimeridian, up to a pole."""
    kind = rng.randrange(4)
    if kind == 0:
        west = rng.uniform(-180, 180)
        south = rng.uniform(-90, 80)
        return (west, south, min(180.0, west + rng.uniform(0, 60)), min(90.0, south + rng.uniform(0, 40)))
    if kind == 1:  # across the antimeridian
        south = rng.uniform(-80, 60)
        return (rng.uniform(120, 179.9), south, rng.uniform(-179.9, -120), south + rng.uniform(5, 30))
    if kind == 2:  # a polar cap
        return (-180.0, rng.uniform(60, 89), 180.0, 90.0) if rng.random() < 0.5 else (-180.0, -90.0, 180.0,
                                                                                         rng.uniform(-89, -60))
    return (-180.0, -90.0, 180.0, 90.0)
