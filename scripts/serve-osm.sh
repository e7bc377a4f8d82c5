#!/usr/bin/env bash
# Serves a region from an OpenStreetMap extract in one command: installs what is
# needed, builds, imports the extract with mirta-osm (documents, charger overlay and
# search index), then serves it with scripts/run.sh: mirta-search on
# ${MIRTA_SEARCH_LISTEN:-0.0.0.0:50053} with mirta-gateway in front of it on
# ${MIRTA_GATEWAY_LISTEN:-127.0.0.1:8080}.
#   serve-osm.sh FILE.osm.pbf [DATA_DIR]
# DATA_DIR defaults to data/osm/NAME (NAME: the file name without .osm.pbf). The
# import is redone only when the extract or mirta-osm changed. MIRTA_RUN_GATEWAY=0 runs
# the service alone. Both stay in the foreground until Ctrl-C, or until either ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

if [[ $# -lt 1 || $# -gt 2 || $1 == -h || $1 == --help ]]; then
  echo "usage: serve-osm.sh FILE.osm.pbf [DATA_DIR]" >&2
  exit 2
fi
extract=$1
if [[ ! -f $extract ]]; then
  echo "serve-osm: no such file: $extract" >&2
  exit 1
fi
name=$(basename "$extract")
name=${name%%.osm*}
data=${2:-$root/data/osm/$name}

"$root/scripts/setup-deps.sh" --run
BUILD_DIR="$build" MIRTA_TARGETS="mirta-index mirta-osm" \
  "$root/scripts/build.sh" -DMIRTA_TESTS=OFF -DMIRTA_BENCH=OFF
importer=$build/tools/mirta-osm/mirta-osm

# The stamp names the extract (size and time) and the importer that made the data.
stamp=$(stat -c '%s %Y' "$extract"; sha256sum <"$importer" | cut -d' ' -f1)
if [[ -f $data/.stamp && $(cat "$data/.stamp") == "$stamp" && -f $data/index/core-search-manifest.json ]]; then
  echo "serve-osm: $data is up to date"
else
  mkdir -p "$(dirname "$data")"
  "$importer" "$extract" --output "$data" --index --mirta-index "$build/tools/mirta-index/mirta-index"
  echo "$stamp" >"$data/.stamp"
fi

exec "$root/scripts/run.sh" "$data"
