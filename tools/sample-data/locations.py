"""Reads the world locations list shipped by Debian's libgweather-4-common.

Yields the cities and weather stations that have coordinates, each with its
country, its region (state or province, where the list has one) and its
continent group. Standard library only.
"""
import gzip
import re
from dataclasses import dataclass
from pathlib import Path
import xml.etree.ElementTree as ET

DEFAULT_PATHS = [
    Path("/usr/share/libgweather-4/Locations.xml"),
    Path("/usr/share/libgweather-4/Locations.xml.gz"),
]

KIND_CITY = "city"
KIND_STATION = "station"


@dataclass(frozen=True)
class Place:
    kind: str          # KIND_CITY or KIND_STATION
    name: str
    state: str         # "" where the country has no states in the list
    country: str
    iso_code: str      # ISO 3166 alpha-2, "" if unknown
    region: str        # continent group of the list, e.g. "Europe"
    code: str          # weather station code (ICAO), "" for cities
    lat: float
    lon: float
    capital: bool      # the list's comment calls the city a country's capital


def find_locations_file():
    """The installed list, or None."""
    for path in DEFAULT_PATHS:
        if path.is_file():
            return path
    return None


_DECIMAL = re.compile(r"^[+-]?(\d+(\.\d*)?|\.\d+)$")
_DMS = re.compile(r"^(\d{1,3})(?:-(\d{1,2}))?(?:-(\d{1,2}(?:\.\d+)?))?([NSEW])$")


def _angle(text, hemispheres):
    text = text.strip().upper()
    if _DECIMAL.match(text):
        return float(text)
    match = _DMS.match(text)
    if not match or match.group(4) not in hemispheres:
        raise ValueError(f"bad angle {text!r}")
    degrees = int(match.group(1)) + int(match.group(2) or 0) / 60 + float(match.group(3) or 0) / 3600
    return -degrees if match.group(4) in "SW" else degrees


def parse_coordinates(text):
    """(lat, lon) from "52.516667 13.400000" or "52-31-00N 013-24-00E".

    Raises ValueError for anything else, or for values outside the globe.
    """
    parts = text.split()
    if len(parts) != 2:
        raise ValueError(f"bad coordinates {text!r}")
    lat = _angle(parts[0], "NS")
    lon = _angle(parts[1], "EW")
    if not (-90.0 <= lat <= 90.0 and -180.0 <= lon <= 180.0):
        raise ValueError(f"coordinates out of range {text!r}")
    return lat, lon


def _name(element):
    """The untranslated name: `_name` (marked for translation) or `name` without a language."""
    for child in element:
        if child.tag in ("_name", "name") and "{http://www.w3.org/XML/1998/namespace}lang" not in child.attrib:
            return " ".join((child.text or "").split())
    return ""


def _read_root(path):
    path = Path(path)
    opener = gzip.open if path.suffix == ".gz" else open
    # Comments are kept: they are the only place the list marks capitals.
    parser = ET.XMLParser(target=ET.TreeBuilder(insert_comments=True))
    with opener(path, "rb") as f:
        return ET.parse(f, parser).getroot()


def _is_capital(element):
    return any(child.tag is ET.Comment and "capital of" in (child.text or "").lower()
               for child in element)


def read_places(path, skipped=None):
    """Every city and station with valid coordinates, in the list's order.

    The list has entries with impossible coordinates (a longitude of -565); they
    are left out, and described in `skipped` when a list is given.
    """
    root = _read_root(path)
    for region in root.findall("region"):
        region_name = _name(region)
        for country in region.findall("country"):
            country_name = _name(country)
            iso = (country.findtext("iso-code") or "").strip().upper()
            yield from _places_in(country, "", country_name, iso, region_name, skipped)
            for state in country.findall("state"):
                yield from _places_in(state, _name(state), country_name, iso, region_name, skipped)


def _places_in(parent, state, country, iso, region, skipped):
    for child in parent:
        if child.tag not in ("city", "location"):
            continue
        coordinates = child.findtext("coordinates")
        if not coordinates:
            continue
        try:
            lat, lon = parse_coordinates(coordinates)
        except ValueError as e:
            if skipped is not None:
                skipped.append(f"{_name(child)}, {country}: {e}")
            continue
        kind = KIND_CITY if child.tag == "city" else KIND_STATION
        code = (child.findtext("code") or "").strip() if kind == KIND_STATION else ""
        capital = kind == KIND_CITY and _is_capital(child)
        yield Place(kind, _name(child), state, country, iso, region, code, lat, lon, capital)
