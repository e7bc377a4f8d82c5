"""Core search indexes written by the tests, and a plain model of the ranking rules.

The model is deliberately naive (whole texts re-tokenised per step, a full stable sort)
so that it can be trusted as the reference the service is compared with. Python's
str.lower() and unicodedata agree with the service's Unicode data on the characters
the fixtures use (no combining marks, no locale-sensitive letters).
"""
import json
import math
import struct
import unicodedata
from pathlib import Path

BUCKET_DIR = "buckets"


def bucket_of(token):
    h = 2166136261
    for b in token.encode("utf-8"):
        h ^= b
        h = (h * 16777619) & 0xFFFFFFFF
    return h & 0xFF


def bucket_path(directory, bucket, ext):
    return Path(directory) / f"core-search-lexical-b{bucket:03d}.{ext}"


def is_word_char(ch):
    return ch.isalpha() or unicodedata.category(ch) in ("Nd", "Nl", "No")


def _runs(text):
    out, cur = [], []
    for ch in text:
        if is_word_char(ch):
            cur.append(ch)
        elif cur:
            out.append("".join(cur))
            cur = []
    if cur:
        out.append("".join(cur))
    return out


def tokens(text):
    return [t for t in _runs(text.lower()) if len(t) >= 2]


def and_tokens(text):
    return sorted(set(tokens(text)), key=lambda t: t.encode("utf-8"))


def normalize_token_gaps(text):
    return " ".join(_runs(text))


def in_order(text, toks):
    if not toks:
        return False
    i = 0
    for t in tokens(text):
        if i < len(toks) and t == toks[i]:
            i += 1
    return i == len(toks)


def f32(x):
    """The double that a single-precision store of x reads back as."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def score(text, query, lat, lon, bias=None, ands=None, ordered=None):
    """The relevance score; lat/lon are the stored single-precision values. The token
    lists default to the query's own (autocomplete passes its completed ones)."""
    ands = and_tokens(query) if ands is None else ands
    ordered = tokens(query) if ordered is None else ordered
    s = float(len(ands))
    q = normalize_token_gaps(query.lower())
    if q and q in normalize_token_gaps(text.lower()):
        s += 10
    if in_order(text, ordered):
        s += 5
    cand = tokens(text)
    for t in ands:
        c = cand.count(t)
        if c >= 2:
            s += 0.35 * min(c - 1, 4)
    s -= min(len(text) / 180, 3)
    if bias is not None:
        near_lat, near_lon, radius = bias
        rad = 0.017453292519943295
        phi_c = lat * rad
        phi_n = near_lat * rad
        d_phi = (lat - near_lat) * rad
        d_lambda = (lon - near_lon) * rad
        sp = math.sin(d_phi / 2)
        sl = math.sin(d_lambda / 2)
        a = sp * sp + math.cos(phi_n) * math.cos(phi_c) * (sl * sl)
        d = 2 * math.atan2(math.sqrt(a), math.sqrt(max(1 - a, 0.0))) * 6371000
        if d <= radius:
            s += 3
        elif d <= 3 * radius:
            s += 0.6
        s += 1 / (1 + d / 1000)
    return s


def rank(docs, query, limit, bias=None, doc_tokens=None):
    """Expected hits as (doc number, score): every candidate scored, stable sort, cut.
    doc_tokens, when given, holds the token set of each document (a cache)."""
    ands = and_tokens(query)
    if not ands:
        return []
    limit = max(1, min(100, limit))
    if doc_tokens is None:
        doc_tokens = [set(tokens(doc["text"])) for doc in docs]
    hits = []
    for n, doc in enumerate(docs):
        if all(t in doc_tokens[n] for t in ands):
            hits.append((n, score(doc["text"], query, f32(doc["lat"]), f32(doc["lon"]), bias)))
    hits.sort(key=lambda h: -h[1])
    return hits[:limit]


# The most completions a prefix expands to (the service's own cap).
MAX_COMPLETIONS = 1024


def autocomplete_terms(query):
    """(ordered tokens, distinct whole tokens, prefix or None): the last word is a prefix
    when the query ends inside it."""
    low = query.lower()
    runs = _runs(low)
    ordered = [r for r in runs if len(r) >= 2]
    prefix = runs[-1] if low and is_word_char(low[-1]) and len(runs[-1]) >= 2 else None
    whole = ordered[:-1] if prefix else ordered
    return ordered, sorted(set(whole), key=lambda t: t.encode("utf-8")), prefix


def completions(doc_token_sets, prefix):
    """The expanded completions of a prefix: every token that starts with it or, past
    the cap, the ones held by the most documents (earlier in byte order on ties)."""
    counts = {}
    for toks in doc_token_sets:
        for t in toks:
            if t.startswith(prefix):
                counts[t] = counts.get(t, 0) + 1
    ordered = sorted(counts, key=lambda t: (-counts[t], t.encode("utf-8")))
    return set(ordered[:MAX_COMPLETIONS]), len(ordered)


def complete_rank(docs, query, limit, bias=None, doc_token_sets=None):
    """Expected AutocompleteLocations hits as (doc number, score), every candidate
    scored with the prefix replaced by the candidate's own completion."""
    ordered, whole, prefix = autocomplete_terms(query)
    if not ordered:
        return []
    limit = max(1, min(100, limit))
    if doc_token_sets is None:
        doc_token_sets = [set(tokens(doc["text"])) for doc in docs]
    kept = completions(doc_token_sets, prefix)[0] if prefix else None
    hits = []
    for n, doc in enumerate(docs):
        toks = doc_token_sets[n]
        if not all(w in toks for w in whole):
            continue
        own = ordered
        if prefix:
            if not toks & kept:
                continue
            completion = next(t for t in tokens(doc["text"]) if t.startswith(prefix))
            own = ordered[:-1] + [completion]
        ands = sorted(set(own), key=lambda t: t.encode("utf-8"))
        hits.append((n, score(doc["text"], query, f32(doc["lat"]), f32(doc["lon"]), bias, ands, own)))
    hits.sort(key=lambda h: -h[1])
    return hits[:limit]


def random_bias(rng, docs):
    """A bias point near a random document, as the model's tuple and the request's fields."""
    near = rng.choice(docs)
    radius = rng.choice([50.0, 500.0, 5000.0, 50000.0])
    bias = (near["lat"] + rng.uniform(-0.05, 0.05), near["lon"] + rng.uniform(-0.05, 0.05), radius)
    return bias, dict(near_latitude=bias[0], near_longitude=bias[1], near_radius_m=radius)


def doc_record(doc, text_offset, text_length):
    return struct.pack("<QffBBHII", doc.get("id", 0), doc.get("lat", 0.0), doc.get("lon", 0.0),
                       doc.get("attr1", 0), doc.get("attr2", 0), doc.get("attr3", 0),
                       text_offset, text_length)


def bin_entry(key, postings, count=None):
    k = key.encode("utf-8") if isinstance(key, str) else key
    n = len(postings) if count is None else count
    return struct.pack("<H", len(k)) + k + struct.pack("<I", n) + b"".join(
        struct.pack("<I", p) for p in postings)


def postings_of(docs):
    """Token -> ascending document numbers, as the offline build produces them."""
    out = {}
    for n, doc in enumerate(docs):
        for t in sorted(set(tokens(doc["text"]))):
            out.setdefault(t, []).append(n)
    return out


def write_buckets(directory, postings, all_buckets=True):
    """Writes the ".bin" files for token -> postings (insertion order within a bucket);
    with all_buckets, the unused buckets too (empty), as a real index has them."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    by_bucket = {b: [] for b in range(256)} if all_buckets else {}
    for token, plist in postings.items():
        by_bucket.setdefault(bucket_of(token), []).append(bin_entry(token, plist))
    for b, entries in by_bucket.items():
        bucket_path(directory, b, "bin").write_bytes(b"".join(entries))


def write_docs(directory, docs, docs_name="docs.bin", text_name="text.bin"):
    records, texts = [], bytearray()
    for doc in docs:
        raw = doc["text"].encode("utf-8") if isinstance(doc["text"], str) else doc["text"]
        records.append(doc_record(doc, len(texts), len(raw)))
        texts += raw
    Path(directory, docs_name).write_bytes(b"".join(records))
    Path(directory, text_name).write_bytes(bytes(texts))


def write_manifest(directory, doc_count=0):
    manifest = Path(directory) / "core-search-manifest.json"
    manifest.write_text(json.dumps({
        "schema_version": 1, "created_at": "2026-01-01T00:00:00Z", "source_label": "test",
        "target_db": "test", "docs_file": "docs.bin", "text_file": "text.bin",
        "lexical_file": "lexical.bin", "lexical_bucket_dir": BUCKET_DIR,
        "doc_count": doc_count, "token_count": 0}))
    return manifest


def write_index(directory, docs, postings=None):
    """A complete index for the documents; returns the manifest path."""
    directory = Path(directory)
    write_docs(directory, docs)
    write_buckets(directory / BUCKET_DIR, postings_of(docs) if postings is None else postings)
    return write_manifest(directory, len(docs))


def write_overlay(directory, records):
    path = Path(directory) / "chargers.json"
    path.write_text(json.dumps(records))
    return path
