#!/usr/bin/env bash
# Installs what is needed, builds, builds the sample data and runs mirta-search on it in
# the foreground, listening on ${MIRTA_SEARCH_LISTEN:-0.0.0.0:50053}. Run as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
sample=$root/data/sample

"$root/scripts/setup-deps.sh"
BUILD_DIR="$build" "$root/scripts/build.sh"
BUILD_DIR="$build" "$root/scripts/make-sample-data.sh" "" "$sample"

exec "$build/mirta-search" \
  --search-manifest "$sample/index/core-search-manifest.json" \
  --charger-overlay "$sample/chargers.json" \
  --listen "${MIRTA_SEARCH_LISTEN:-0.0.0.0:50053}"
