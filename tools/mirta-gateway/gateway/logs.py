"""Log lines on standard output in the service's own shape:

    2026-01-31T08:15:30.123456Z  INFO mirta_gateway: request method=GET path=/v1/search?q=x status=400 duration_ms=1.2
"""
from __future__ import annotations

import logging
import sys
from datetime import datetime, timezone

TARGET = "mirta_gateway"
_LEVELS = {"WARNING": "WARN", "CRITICAL": "ERROR"}


class LineFormatter(logging.Formatter):
    def format(self, record: logging.LogRecord) -> str:
        when = datetime.fromtimestamp(record.created, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")
        level = _LEVELS.get(record.levelname, record.levelname)
        line = f"{when} {level:>5} {TARGET}: {record.getMessage()}"
        if record.exc_info:
            line += "\n" + self.formatException(record.exc_info)
        return line


def install(level: int = logging.INFO) -> logging.Logger:
    handler = logging.StreamHandler(sys.stdout)
    handler.setFormatter(LineFormatter())
    logger = logging.getLogger(TARGET)
    logger.handlers[:] = [handler]
    logger.setLevel(level)
    logger.propagate = False
    return logger


def logger() -> logging.Logger:
    return logging.getLogger(TARGET)
