#!/usr/bin/env bash
# Installs what is needed, builds, builds the sample data and runs mirta-search on it,
# listening on ${MIRTA_SEARCH_LISTEN:-0.0.0.0:50053}, with mirta-gateway in front of it:
# HTTP JSON/GeoJSON and the map explorer on ${MIRTA_GATEWAY_LISTEN:-127.0.0.1:8080}.
#   run.sh [DATA_DIR]
# DATA_DIR serves other data instead of the sample: a directory holding docs.jsonl,
# chargers.json and index/ (as mirta-osm --index writes it).
# MIRTA_RUN_GATEWAY=0 runs the service alone. Both stay in the foreground until Ctrl-C,
# or until either of them ends. Run as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
listen=${MIRTA_SEARCH_LISTEN:-0.0.0.0:50053}

if [[ $# -gt 1 || ${1:-} == -h || ${1:-} == --help ]]; then
  echo "usage: run.sh [DATA_DIR]" >&2
  exit 2
fi
data=${1:-$root/data/sample}
if [[ $# -eq 1 ]]; then
  for file in docs.jsonl chargers.json index/core-search-manifest.json; do
    if [[ ! -f $data/$file ]]; then
      echo "run: $data holds no $file; give a directory that mirta-osm --index wrote" >&2
      exit 1
    fi
  done
fi

"$root/scripts/setup-deps.sh" --run
# Only what running needs: the service, the index builder and the gateway's message classes.
BUILD_DIR="$build" MIRTA_TARGETS="mirta-search mirta-index mirta_gateway_stubs" \
  "$root/scripts/build.sh" -DMIRTA_TESTS=OFF -DMIRTA_BENCH=OFF
if [[ $# -eq 0 ]]; then
  BUILD_DIR="$build" "$root/scripts/make-sample-data.sh" "" "$data"
fi

service=("$build/mirta-search"
  --search-manifest "$data/index/core-search-manifest.json"
  --charger-overlay "$data/chargers.json"
  --listen "$listen")
if [[ ${MIRTA_RUN_GATEWAY:-1} == 0 ]]; then
  exec "${service[@]}"
fi

# The gateway reaches the service over loopback, whatever address the service listens on.
port=${listen##*:}
case $listen in
  \[*) default_service="[::1]:$port" ;;
  *) default_service="127.0.0.1:$port" ;;
esac

"${service[@]}" &
service_pid=$!
trap 'kill "$service_pid" "${gateway_pid:-}" 2>/dev/null || true' EXIT
MIRTA_GATEWAY_SERVICE=${MIRTA_GATEWAY_SERVICE:-$default_service} \
  "$root/tools/mirta-gateway/mirta-gateway" \
  --stubs "$build/generated/python" --places "$data/docs.jsonl" &
gateway_pid=$!
wait -n
