"""The filter and typo parameters shared by /v1/search, /v1/autocomplete and /v1/reverse.

    attr1=1,2          only documents whose attr1 is one of these
    attr3=82,-1        only documents whose attr3 is one of these (-1: no value)
    country=DE,FR      the same as attr3 for two-letter ISO 3166 codes, packed as the sample
                       data packs them: (first letter - 'A') * 26 + (second letter - 'A'),
                       so DE is 82; added to any attr3 values given
    bbox=W,S,E,N       only documents inside the box, edges included; W > E crosses the
                       antimeridian
    fuzzy=1            mend a misspelled word that no document holds (search endpoints)

Only what cannot be put into the request at all is refused here; the service judges the
values themselves (a latitude beyond 90, more than 64 values) and its message is passed on.
"""
from __future__ import annotations

import re
from typing import Mapping

from . import params
from .params import BadParameter
from .service import Filters

_COUNTRY = re.compile(r"[A-Za-z]{2}")
_TRUE = {"1", "true", "yes", "on"}
_FALSE = {"0", "false", "no", "off", ""}


def _values(query: Mapping[str, str], name: str) -> tuple[int, ...]:
    value = query.get(name)
    if value is None:
        return ()
    out = []
    for part in value.split(","):
        try:
            out.append(params.optional_int32({name: part}, name, 0))
        except BadParameter:
            raise BadParameter(name, f"Parameter '{name}' must be whole numbers separated by commas, such as "
                                     f"{name}=1,2, not '{value}'.") from None
    return tuple(out)


def country_attr3(code: str) -> int:
    """The attr3 value of a two-letter country code as the sample data packs it."""
    upper = code.upper()
    return (ord(upper[0]) - ord("A")) * 26 + (ord(upper[1]) - ord("A"))


def _countries(query: Mapping[str, str]) -> tuple[int, ...]:
    value = query.get("country")
    if value is None:
        return ()
    codes = [c.strip() for c in value.split(",")]
    if not all(_COUNTRY.fullmatch(c) for c in codes):
        raise BadParameter("country", f"Parameter 'country' must be two-letter country codes separated by commas, "
                                      f"such as country=DE,FR, not '{value}'.")
    return tuple(country_attr3(c) for c in codes)


def read_filters(query: Mapping[str, str]) -> Filters:
    bbox = None
    if "bbox" in query:
        box = params.required_box(query)  # the order of /v1/chargers: west, south, east, north
        bbox = (box.min_longitude, box.min_latitude, box.max_longitude, box.max_latitude)
    return Filters(attr1=_values(query, "attr1"), attr3=_values(query, "attr3") + _countries(query), bbox=bbox)


def read_flag(query: Mapping[str, str], name: str) -> bool:
    """A yes/no parameter: 1/true/yes/on or 0/false/no/off; absent or empty is no."""
    value = query.get(name)
    if value is None or value.strip().lower() in _FALSE:
        return False
    if value.strip().lower() in _TRUE:
        return True
    raise BadParameter(name, f"Parameter '{name}' must be 1 or 0, not '{value}'.")


def read_fuzzy(query: Mapping[str, str]) -> bool:
    return read_flag(query, "fuzzy")
