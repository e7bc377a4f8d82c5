"""Reading the query parameters of the HTTP endpoints.

Values are passed to the service as they are: the service clamps the search limit and
defaults the station limit itself. Only what cannot be put into the request messages at
all (missing text, words where numbers belong, numbers outside int32) is refused here.
"""
from __future__ import annotations

import math
import re
import urllib.parse
from typing import Mapping, Optional

from .service import Box, Near

INT32_MIN, INT32_MAX = -(2 ** 31), 2 ** 31 - 1
# ASCII digits only: int() would also take "1_000" and digits of other scripts.
_WHOLE_NUMBER = re.compile(r"[+-]?[0-9]+")


class BadParameter(Exception):
    """A query parameter the gateway cannot use; the text names it and says what it should be."""

    def __init__(self, name: str, message: str):
        super().__init__(message)
        self.name = name


def decode_query(raw: str) -> dict[str, str]:
    """The parameters of a raw query string, the first of each name."""
    return {name: values[0] for name, values in decode_query_all(raw).items()}


def decode_query_all(raw: str) -> dict[str, list[str]]:
    """Every value of each parameter of a raw query string, in order. Percent-escapes must
    decode to UTF-8: a search for mis-encoded text would silently look for something else."""
    parameters: dict[str, list[str]] = {}
    for pair in raw.split("&"):
        if not pair:
            continue
        name, _, value = pair.partition("=")
        try:
            name = urllib.parse.unquote_plus(name, errors="strict")
        except UnicodeDecodeError:
            raise BadParameter(name, f"Parameter name '{name}' is not UTF-8 text once decoded.") from None
        try:
            decoded = urllib.parse.unquote_plus(value, errors="strict")
        except UnicodeDecodeError:
            raise BadParameter(name, f"Parameter '{name}' is not UTF-8 text once decoded; encode it as UTF-8 "
                                     "before percent-encoding.") from None
        parameters.setdefault(name, []).append(decoded)
    return parameters


def required_text(query: Mapping[str, str], name: str, example: str) -> str:
    value = query.get(name)
    if value is None:
        raise BadParameter(name, f"Parameter '{name}' is missing. Add it to the address, for example {example}.")
    return value


def optional_int32(query: Mapping[str, str], name: str, default: int) -> int:
    value = query.get(name)
    if value is None:
        return default
    if not _WHOLE_NUMBER.fullmatch(value.strip()):
        raise BadParameter(name, f"Parameter '{name}' must be a whole number, not '{value}'.")
    number = int(value.strip(), 10)
    if not INT32_MIN <= number <= INT32_MAX:
        raise BadParameter(name, f"Parameter '{name}' must be a whole number between {INT32_MIN} and "
                                 f"{INT32_MAX}, not {value}.")
    return number


def _number(value: str, name: str) -> float:
    try:
        number = float(value.strip())
    except ValueError:
        number = math.nan
    if not math.isfinite(number):
        raise BadParameter(name, f"Parameter '{name}' must be a finite number, not '{value}'.")
    return number


def optional_number(query: Mapping[str, str], name: str, default: float) -> float:
    value = query.get(name)
    return default if value is None else _number(value, name)


def required_number(query: Mapping[str, str], name: str, example: str) -> float:
    return _number(required_text(query, name, example), name)


def _numbers(value: str, name: str, labels: tuple[str, ...]) -> tuple[float, ...]:
    form = ",".join(labels)
    parts = value.split(",")
    if len(parts) != len(labels):
        raise BadParameter(name, f"Parameter '{name}' must be {len(labels)} numbers separated by commas "
                                 f"({form}), not '{value}'.")
    numbers = []
    for label, part in zip(labels, parts):
        try:
            number = float(part.strip())
        except ValueError:
            number = math.nan
        if not math.isfinite(number):
            raise BadParameter(name, f"Parameter '{name}': {label} must be a finite number, not '{part}' "
                                     f"(expected {form}).")
        numbers.append(number)
    return tuple(numbers)


def optional_near(query: Mapping[str, str], name: str = "near") -> Optional[Near]:
    value = query.get(name)
    if value is None:
        return None
    return Near(*_numbers(value, name, ("LAT", "LON", "RADIUS_M")))


def required_box(query: Mapping[str, str], name: str = "bbox") -> Box:
    value = required_text(query, name, f"{name}=13.3,52.45,13.5,52.55")
    return Box(*_numbers(value, name, ("MIN_LON", "MIN_LAT", "MAX_LON", "MAX_LAT")))
