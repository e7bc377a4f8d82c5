#!/usr/bin/python3
"""End-to-end benchmark of AutocompleteLocations: every keystroke of real queries.

    bench/autocomplete_bench.py [--build-dir DIR] [--work DIR] [--docs N] [--queries N]
                                [--typos] [--fuzzy] [--write-queries FILE]
                                [--also TEXT ...] [--slowest N]

Prepares the corpus and index as bench/search_bench.py does (an index built by this
mirta-index, so it has the token dictionary), takes --queries texts of the corpus as
the queries people type (first one to four words, seeded), starts the service on
127.0.0.1 and calls AutocompleteLocations for every prefix of every query ("b", "be",
"ber", ... the whole text) --repeat times. Reports median and p99 latency per prefix
length in characters, next to SearchLocations on the completed texts and the client's
own floor (a call rejected before any work). Bounded in count; 127.0.0.1 only.

--typos puts one random edit (insert, delete, substitute or transpose a letter) into one
word of 5 or more characters of each query, and reports the found rate: how many of the
whole typed texts hold their source document in the top hits. --fuzzy calls every
keystroke also with `fuzzy`, right after the plain call, and reports both side by side.
--write-queries writes the typed texts (one per line) for autocomplete_keystroke_bench.
--also adds a text of your own (a hard case, typed the same way; it has no source
document); --slowest lists the N keystrokes of the highest steady cost (their fastest
plain call).
"""
import argparse
import json
import os
import random
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "blackbox"))
sys.path.insert(0, str(ROOT / "bench"))
from search_bench import prepare, start_service  # noqa: E402


def pick_queries(corpus, count, seed, typos=False):
    """(typed text, text without the typo, source document id): the first one to four words
    of corpus texts, with --typos stretched to the first word of 5+ letters and that word
    (or another such among them) edited once."""
    rng = random.Random(seed)
    texts = []
    with open(corpus, encoding="utf-8") as f:
        for i, line in enumerate(f):
            if i % 997 == 0:
                doc = json.loads(line)
                texts.append((doc["text"], doc["id"]))
            if len(texts) >= count * 20:
                break
    rng.shuffle(texts)
    edits = random.Random(seed + 1)
    out = []
    for text, doc_id in texts:
        if len(out) == count:
            break
        words = text.replace(",", " ").split()
        n = rng.randint(1, min(4, len(words)))
        clean = " ".join(words[:n])
        if typos:
            long = [i for i, w in enumerate(words) if len(w) >= 5 and w.isalpha()]
            if not long:
                continue
            n = max(n, long[0] + 1)
            clean = " ".join(words[:n])
            i = edits.choice([i for i in long if i < n])
            words[i] = one_edit(edits, words[i])
        out.append((" ".join(words[:n]), clean, doc_id))
    return out


def one_edit(rng, word):
    letters = "abcdefghijklmnopqrstuvwxyz"
    while True:
        i = rng.randrange(len(word))
        kind = rng.randrange(4)
        if kind == 0:
            out = word[:i] + rng.choice(letters) + word[i:]
        elif kind == 1:
            out = word[:i] + word[i + 1:]
        elif kind == 2:
            out = word[:i] + rng.choice(letters) + word[i + 1:]
        else:
            i = min(i, len(word) - 2)
            out = word[:i] + word[i + 1] + word[i] + word[i + 2:]
        if out.lower() != word.lower():
            return out


def percentile(times, q):
    times = sorted(times)
    return times[min(len(times) - 1, int(len(times) * q))]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", type=Path, default=ROOT / "build")
    ap.add_argument("--work", type=Path, default=Path(tempfile.gettempdir()) / "mirta-search-bench")
    ap.add_argument("--docs", type=int, default=2_000_000)
    ap.add_argument("--queries", type=int, default=50)
    ap.add_argument("--repeat", type=int, default=5, help="calls per keystroke")
    ap.add_argument("--limit", type=int, default=10)
    ap.add_argument("--typos", action="store_true", help="one edit in a word of 5+ letters per query")
    ap.add_argument("--fuzzy", action="store_true", help="every keystroke also with `fuzzy`")
    ap.add_argument("--write-queries", type=Path, help="write the typed texts here and stop")
    ap.add_argument("--also", action="append", default=[], help="a text typed besides the picked ones")
    ap.add_argument("--slowest", type=int, default=0, help="keystrokes listed by their fastest call")
    args = ap.parse_args()
    build = args.build_dir.resolve()
    manifest, overlay = prepare(build, args.work, args.docs, 200_000)
    if not (manifest.parent / "core-search-lexical-buckets" / "core-search-token-dictionary.bin").exists():
        sys.exit(f"{manifest.parent} was indexed without the token dictionary; rebuild it with this mirta-index "
                 "(or use a --work directory without an index; the corpus may be a symbolic link)")
    picked = pick_queries(args.work / f"docs-{args.docs}.jsonl", args.queries, 1, args.typos)
    picked += [(text, text, None) for text in args.also]
    sources = sum(doc_id is not None for _, _, doc_id in picked)
    queries = [q for q, _, _ in picked]
    if args.write_queries:
        args.write_queries.write_text("".join(q + "\n" for q in queries), encoding="utf-8")
        return
    modes = [False, True] if args.fuzzy else [False]

    os.environ.setdefault("MIRTA_BUILD_DIR", str(build))
    import grpc
    from conftest import pb2
    m = pb2()
    server, port = start_service(build, manifest, overlay)
    try:
        channel = grpc.insecure_channel(f"127.0.0.1:{port}")

        def method(name):
            return channel.unary_unary(f"/mirta_search.MirtaSearchService/{name}",
                                       request_serializer=lambda x: x.SerializeToString(),
                                       response_deserializer=m.SearchLocationsResponse.FromString)
        complete, search = method("AutocompleteLocations"), method("SearchLocations")

        def timed(call, req):
            t0 = time.perf_counter()
            answer = None
            try:
                answer = call(req, timeout=60)
            except grpc.RpcError as e:
                if e.code() != grpc.StatusCode.INVALID_ARGUMENT:
                    raise
            return (time.perf_counter() - t0) * 1e3, answer

        by_length = {fuzzy: {} for fuzzy in modes}
        whole, floor = [], []
        found = {fuzzy: 0 for fuzzy in modes}
        corrected = 0
        steady = {}  # per keystroke, its fastest plain call
        found_clean = 0  # the ceiling: the same texts typed without the typo
        for q in queries:  # warm up: index files built, page cache filled
            timed(search, m.SearchLocationsRequest(query=q, limit=args.limit))
            timed(complete, m.SearchLocationsRequest(query=q[:2], limit=args.limit))
        slowest = {fuzzy: (0, "") for fuzzy in modes}
        for q, clean, doc_id in picked:
            answer = timed(complete, m.SearchLocationsRequest(query=clean, limit=args.limit))[1]
            found_clean += answer is not None and any(h.id == doc_id for h in answer.hits)
            for n in range(1, len(q) + 1):
                for rep in range(args.repeat):
                    for fuzzy in modes:
                        req = m.SearchLocationsRequest(query=q[:n], limit=args.limit, fuzzy=fuzzy)
                        t, answer = timed(complete, req)
                        by_length[fuzzy].setdefault(n, []).append(t)
                        if n >= 2 and t > slowest[fuzzy][0]:
                            slowest[fuzzy] = (t, q[:n])
                        if n >= 2 and not fuzzy:
                            steady[q[:n]] = min(t, steady.get(q[:n], t))
                        if n == len(q) and answer is not None and rep == 0:
                            found[fuzzy] += any(h.id == doc_id for h in answer.hits)
                            corrected += bool(answer.corrected_query)
            req = m.SearchLocationsRequest(query=q, limit=args.limit)
            whole += [timed(search, req)[0] for _ in range(args.repeat)]
            floor += [timed(search, m.SearchLocationsRequest(query="a"))[0] for _ in range(args.repeat)]
    finally:
        server.kill()
        server.wait()

    print(f"\nAutocompleteLocations, {args.docs} documents, {len(queries)} queries"
          f"{' with one typo each' if args.typos else ''}, {args.repeat} calls per keystroke, limit {args.limit}, "
          f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    names = {False: "plain", True: "fuzzy"}
    print(f"{'prefix chars':>12} {'calls':>6}" + "".join(f" {names[f] + ' median ms':>17} {names[f] + ' p99 ms':>14}"
                                                     for f in modes))
    for n in sorted(by_length[False]):
        row = f"{n:12d} {len(by_length[False][n]):6d}"
        for fuzzy in modes:
            t = by_length[fuzzy][n]
            row += f" {statistics.median(t):17.3f} {percentile(t, 0.99):14.3f}"
        print(row + ("  (rejected: one character)" if n == 1 else ""))
    row = f"{'all >= 2':>12} {sum(len(ts) for n, ts in by_length[False].items() if n >= 2):6d}"
    for fuzzy in modes:
        rest = [t for n, ts in by_length[fuzzy].items() if n >= 2 for t in ts]
        row += f" {statistics.median(rest):17.3f} {percentile(rest, 0.99):14.3f}"
    print(row)
    print(f"{'SearchLocations on the completed texts':40} median {statistics.median(whole):.3f} ms, "
          f"p99 {percentile(whole, 0.99):.3f} ms")
    print(f"{'client floor (rejected query)':40} median {statistics.median(floor):.3f} ms, "
          f"p99 {percentile(floor, 0.99):.3f} ms")
    for fuzzy in modes:
        print(f"{names[fuzzy]}: source document in the top {args.limit} of the whole typed text for "
              f"{found[fuzzy]} of {sources} ({100 * found[fuzzy] / max(sources, 1):.1f}%); "
              f"slowest keystroke: {slowest[fuzzy][1]!r} {slowest[fuzzy][0]:.3f} ms")
    if args.typos:
        print(f"without the typo: source document in the top {args.limit} for {found_clean} of {sources} "
              f"({100 * found_clean / max(sources, 1):.1f}%)")
    if args.fuzzy:
        print(f"corrected_query set on {corrected} of {len(queries)} whole typed texts")
    for typed, t in sorted(steady.items(), key=lambda kv: -kv[1])[:args.slowest]:
        print(f"  steady {t:9.3f} ms  {typed!r}")
    print("queries:", "; ".join(queries))


if __name__ == "__main__":
    main()
