#!/usr/bin/env bash
# Builds the sample data set from Debian's libgweather-4 locations list:
#   OUT_DIR/index/    the core search index of its cities and weather stations
#                     (manifest: OUT_DIR/index/core-search-manifest.json)
#   OUT_DIR/chargers.json  a synthetic charger overlay around the cities
#   OUT_DIR/docs.jsonl     the documents the index was built from
# Usage: make-sample-data.sh [MIRTA_INDEX_BINARY [OUT_DIR]]
#   MIRTA_INDEX_BINARY defaults to the one in ${BUILD_DIR:-build}/, OUT_DIR to data/sample.
# Does nothing when OUT_DIR already holds what the same inputs produce; otherwise
# builds beside it and swaps it in, so a failure leaves the old data in place.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

index_bin=${1:-}
if [[ -z $index_bin ]]; then
  for candidate in "$build/mirta-index" "$build/tools/mirta-index/mirta-index"; do
    if [[ -x $candidate ]]; then index_bin=$candidate; break; fi
  done
fi
if [[ -z $index_bin || ! -x $index_bin ]]; then
  echo "make-sample-data: mirta-index not found${index_bin:+ at $index_bin}; build it first (scripts/build.sh)" >&2
  exit 1
fi
out=${2:-$root/data/sample}

locations=""
for candidate in /usr/share/libgweather-4/Locations.xml /usr/share/libgweather-4/Locations.xml.gz; do
  if [[ -f $candidate ]]; then locations=$candidate; break; fi
done
if [[ -z $locations ]]; then
  echo "make-sample-data: no Locations.xml under /usr/share/libgweather-4; install libgweather-4-common (scripts/setup-deps.sh)" >&2
  exit 1
fi

converter=$root/tools/sample-data
stamp=$(cat "$locations" "$index_bin" "$converter"/*.py "$0" | sha256sum | cut -d' ' -f1)
if [[ -f $out/.stamp && $(cat "$out/.stamp") == "$stamp" &&
      -f $out/index/core-search-manifest.json && -f $out/chargers.json ]]; then
  echo "make-sample-data: $out is up to date"
  exit 0
fi

mkdir -p "$(dirname "$out")"
tmp=$(mktemp -d "$out.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 "$converter/make_sample.py" --locations "$locations" \
  --docs "$tmp/docs.jsonl" --chargers "$tmp/chargers.json"
"$index_bin" --input "$tmp/docs.jsonl" --output "$tmp/index" --with-index-files \
  --source-label "libgweather-4 Locations.xml: cities and weather stations"
echo "$stamp" >"$tmp/.stamp"

if [[ -e $out ]]; then
  old=$(mktemp -d "$out.old.XXXXXX")
  mv "$out" "$old/"
  mv "$tmp" "$out"
  rm -rf "$old"
else
  mv "$tmp" "$out"
fi
chmod 755 "$out"
echo "make-sample-data: sample data ready in $out"
