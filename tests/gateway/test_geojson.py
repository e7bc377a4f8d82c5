"""Conversion of the service's messages to GeoJSON, for values the fixtures cannot produce."""
import json
import math
import sys
from types import SimpleNamespace

from conftest import SOURCE_DIR

sys.path.insert(0, str(SOURCE_DIR / "tools" / "mirta-gateway"))
from gateway import geojson  # noqa: E402


def hit(**fields):
    base = dict(id=1, attr1=0, attr2=0, attr3=0, latitude=1.0, longitude=2.0, text="t", score=1.0)
    return SimpleNamespace(**{**base, **fields})


def test_numbers_json_cannot_carry_become_null():
    features = geojson.hit_features([hit(score=math.nan), hit(latitude=math.inf), hit(longitude=math.nan)])
    assert features[0]["properties"]["score"] is None
    assert features[1]["geometry"] is None and features[2]["geometry"] is None
    stations = geojson.station_features([SimpleNamespace(id=-1, latitude=0.0, longitude=0.0, label="", power_kw=p)
                                         for p in (math.nan, -0.0, 0.0, -3.5)])
    assert [s["properties"]["power_kw"] for s in stations] == [None, None, None, -3.5]
    text = geojson.dumps(geojson.feature_collection(features + stations))
    assert json.loads(text)["features"][0]["properties"]["score"] is None  # strict JSON, no NaN token


def test_extreme_ids_and_attr3_sentinel():
    features = geojson.hit_features([hit(id=2**64 - 1, attr3=-1), hit(id=0, attr3=65534)])
    assert [(f["properties"]["id"], f["properties"]["attr3"]) for f in features] == [
        ("18446744073709551615", None), ("0", 65534)]
    assert [f["properties"]["rank"] for f in features] == [1, 2]
    stations = geojson.station_features([SimpleNamespace(id=-2**63, latitude=1.0, longitude=2.0, label="ü",
                                                         power_kw=7.5)])
    assert stations[0] == {"type": "Feature", "geometry": {"type": "Point", "coordinates": [2.0, 1.0]},
                           "properties": {"id": "-9223372036854775808", "label": "ü", "power_kw": 7.5}}
    assert '"label":"ü"' in geojson.dumps(stations[0])
