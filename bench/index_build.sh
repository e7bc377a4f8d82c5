#!/usr/bin/env bash
# Times mirta-index on a generated corpus and prints documents per second.
#   bench/index_build.sh [COUNT] [BUILD_DIR] [REFERENCE_INDEX]   (defaults: 2000000, build)
# The corpus is cached as /tmp/mirta-corpus-COUNT.jsonl; the index goes to a
# temporary directory removed afterwards. MIRTA_INDEX_MEMORY_MB sets the build's memory
# budget (a small one makes it merge runs from disk); with REFERENCE_INDEX, an index of
# the same corpus, the files are compared byte for byte (all but the manifest and the
# .idx files) and a difference fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-2000000}
build=${2:-$root/build}
reference=${3:-}
bin=$build/tools/mirta-index/mirta-index
[[ -x $bin ]] || { echo "build mirta-index first: $bin is missing" >&2; exit 1; }

corpus=/tmp/mirta-corpus-$count.jsonl
if [[ ! -s $corpus ]]; then
  echo "generating $count documents into $corpus" >&2
  /usr/bin/python3 "$root/bench/gen_corpus.py" docs --count "$count" --seed 1 --output "$corpus.part"
  mv "$corpus.part" "$corpus"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Warm the page cache so the first run does not time the disk.
cat "$corpus" > /dev/null
/usr/bin/time -f '%e %U %S %M' -o "$work/time" "$bin" --input "$corpus" --output "$work/index" --with-index-files
read -r wall user sys rss_kb < "$work/time"
echo "documents:        $count"
echo "wall time:        ${wall} s ($(awk -v n="$count" -v t="$wall" 'BEGIN { printf "%.0f", n / t }') documents/s)"
echo "cpu time:         $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') s ($(awk -v n="$count" -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f", n / (u + s) }') documents/s of CPU)"
echo "peak memory:      $((rss_kb / 1024)) MiB"
echo "index size:       $(du -sh "$work/index" | cut -f1)"
if [[ -n ${MIRTA_INDEX_MEMORY_MB:-} ]]; then budget="$MIRTA_INDEX_MEMORY_MB MiB"; else budget=default; fi
echo "memory budget:    $budget"
if [[ -n $reference ]]; then
  diff -r --exclude=core-search-manifest.json --exclude='*.idx' "$reference" "$work/index" > /dev/null ||
    { echo "bytes:            DIFFER from $reference" >&2; exit 1; }
  echo "bytes:            identical to $reference"
fi
