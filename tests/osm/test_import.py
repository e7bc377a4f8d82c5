"""mirta-osm on hand-written fixtures: the documents and charger records it writes."""
import pytest

from osm_fixtures import DE, LAYER, doc_id, town  # noqa: F401  (town is a fixture)


def test_street_ways_merge_when_they_touch_or_nearly_touch(town):
    # Ways 101 and 102 share a node, 103 starts 37 m after 102: one street, under the
    # smallest way id, halfway along its longest way.
    street = town.docs[doc_id("way", 101, 2)]
    assert street["text"] == "Hauptstraße, Musterstadt, Bayern, Deutschland"
    assert doc_id("way", 102, 2) not in town.docs and doc_id("way", 103, 2) not in town.docs
    assert (street["lat"], street["lon"]) == (48.03, 11.025)


def test_street_ways_stay_apart_when_far_or_in_another_town_or_named_otherwise(town):
    assert town.docs[doc_id("way", 104, 2)]["text"] == "Hauptstraße, Musterstadt, Bayern, Deutschland"
    assert town.docs[doc_id("way", 105, 2)]["text"] == "Hauptstraße, Nachbarort, Bayern, Deutschland"
    assert town.docs[doc_id("way", 106, 2)]["text"] == "Bahnhofstraße, Musterstadt, Bayern, Deutschland"
    # A footway is no street that addresses name.
    assert not any("Uferweg" in t for t in town.texts(LAYER["street"]))
    assert len(town.texts(LAYER["street"])) == 4
    assert town.count("street segments merged") == 6


@pytest.mark.parametrize("osm_type,osm_id,text,attr3", [
    # Inside Musterstadt inside Bayern inside Deutschland; number after the street there.
    ("node", 201, "Hauptstraße 5, Musterstadt, Bayern, Deutschland", DE),
    # Its own addr:city and postcode win over the town around it.
    ("node", 202, "Ringweg 7, 80333 Sonnendorf, Bayern, Deutschland", DE),
    # Outside every area; addr:country US puts the number first.
    ("node", 203, "12 Main Street, Springfield", (ord("U") - 65) * 26 + (ord("S") - 65)),
    # A building outline: the address sits inside it.
    ("way", 201, "Lindenweg 3a, Musterstadt, Bayern, Deutschland", DE),
    # In the hole of Ringstadt is the enclave Lochdorf.
    ("node", 321, "Dorfweg 1, Lochdorf, Bayern, Deutschland", DE),
    ("node", 322, "Dorfweg 2, Ringstadt, Bayern, Deutschland", DE),
    # No municipality boundary: the village node nearby names the town.
    ("node", 504, "Wiesenweg 4, Wiesenau, Bayern, Deutschland", DE),
])
def test_address_texts(town, osm_type, osm_id, text, attr3):
    doc = town.docs[doc_id(osm_type, osm_id, 1)]
    assert (doc["text"], doc["attr1"], doc.get("attr3")) == (text, LAYER["address"], attr3)


def test_address_on_a_building_lies_inside_it(town):
    doc = town.docs[doc_id("way", 201, 1)]
    assert 48.040 < doc["lat"] < 48.041 and 11.060 < doc["lon"] < 11.061


def test_address_without_street_is_skipped_and_counted(town):
    assert doc_id("node", 204, 1) not in town.docs
    assert town.count("address without street or place") == 1


def test_multipolygon_with_hole_is_found_around_the_hole_and_labelled_outside_it(town):
    ringstadt = town.docs[doc_id("relation", 301)]
    assert ringstadt["text"] == "Ringstadt, Bayern, Deutschland"
    assert ringstadt["attr1"] == LAYER["city"]
    in_hole = 10.68 <= ringstadt["lon"] <= 10.72 and 47.68 <= ringstadt["lat"] <= 47.72
    assert not in_hole
    assert 10.6 < ringstadt["lon"] < 10.8 and 47.6 < ringstadt["lat"] < 47.8


def test_broken_multipolygon_and_bad_coordinates_are_skipped_and_counted(town):
    assert not any("Kaputtheim" in d["text"] for d in town.docs.values())
    assert town.count("broken multipolygon") == 1
    assert not any("Nirgendwo" in d["text"] for d in town.docs.values())
    assert town.count("missing or out-of-range coordinates") == 1


def test_places_and_areas(town):
    # The town node and the boundary of the same name are one document: the node's.
    assert town.docs[doc_id("node", 501)]["text"] == "Musterstadt, Bayern, Deutschland"
    assert doc_id("relation", 3) not in town.docs
    assert town.docs[doc_id("node", 501)]["attr2"] > town.docs[doc_id("relation", 4)]["attr2"]  # population
    assert town.docs[doc_id("relation", 4)]["text"] == "Nachbarort, Bayern, Deutschland"
    assert town.docs[doc_id("node", 502)]["text"] == "Altstadt, Musterstadt, Bayern, Deutschland"
    assert town.docs[doc_id("relation", 1)]["text"] == "Deutschland"
    assert town.docs[doc_id("relation", 1)]["attr1"] == LAYER["country"]
    assert town.docs[doc_id("relation", 2)]["text"] == "Bayern, Deutschland"
    assert town.docs[doc_id("node", 505)]["text"] == "Café Sonne, Musterstadt, Bayern, Deutschland"
    # No text anywhere repeats a part.
    for doc in town.docs.values():
        parts = [p.casefold() for p in doc["text"].split(", ")]
        assert len(parts) == len(set(parts)) and all(parts), doc


CHARGER_KEYS = ["id", "source", "lat", "lon", "power_kw", "operator", "network", "plug_types", "is_fast_ac",
                "is_fast_dc", "nearest_node_id", "nearest_edge_from_node", "nearest_edge_to_node", "edge_offset_m"]


@pytest.mark.parametrize("osm_type,osm_id,power,plugs,fast_ac,fast_dc", [
    ("node", 401, 350, "CCS;CHAdeMO", False, True),     # "350 kW" on a DC socket
    ("node", 402, 22, "Type2", True, False),            # "22kW" on an AC socket
    ("node", 403, 11, "Type2", False, False),           # maxpower "11000 W"
    ("node", 404, 50, None, False, False),              # "0.05 MW", no sockets
    ("node", 405, None, None, False, False),            # "lots": unreadable
    ("node", 406, 3.7, "Schuko", False, False),         # "3,7 kW"; socket:type2=no
    ("node", 407, 150, "CCS", False, True),             # a bare 150: kW
    ("way", 401, 22, "Type2", True, False),             # mapped as an area
])
def test_charger_records(town, osm_type, osm_id, power, plugs, fast_ac, fast_dc):
    record = town.chargers[doc_id(osm_type, osm_id)]
    assert list(record) == CHARGER_KEYS
    assert record["source"] == "osm"
    assert (record["power_kw"], record["plug_types"], record["is_fast_ac"], record["is_fast_dc"]) == \
        (power, plugs, fast_ac, fast_dc)
    assert all(record[k] is None for k in CHARGER_KEYS[10:])
    # Every station is also a document, under the same id.
    assert town.docs[record["id"]]["attr1"] == LAYER["station"]


def test_station_area_sits_inside_its_outline_and_stations_are_searchable_by_operator(town):
    area = town.chargers[doc_id("way", 401)]
    assert 48.020 < area["lat"] < 48.021 and 11.020 < area["lon"] < 11.022
    ionity = town.chargers[doc_id("node", 401)]
    assert (ionity["operator"], ionity["network"]) == ("IONITY", None)
    assert town.docs[doc_id("node", 402)]["text"] == \
        "Charging station, Stadtwerke Musterstadt, Musterstadt, Bayern, Deutschland"
    assert town.docs[doc_id("node", 405)]["text"] == "Charging station, Ladeverbund Süd, Musterstadt, Bayern, Deutschland"
    assert town.count("stations without a readable power") == 1
    assert town.count("stations") == 8
