#!/usr/bin/env bash
# Import speed against the reading floor: mirta-osm on a synthetic country-sized extract
# (bench/gen_osm_extract.py, about 10 million nodes) beside `osmium cat` of the same
# file, with wall time and peak RSS of each, run back to back, and the load average
# before and after (on a shared machine the ratio means little without it).
#   osm_import_bench.sh [EXTRACT.osm.pbf]
# Without an argument the extract is generated once into ${BENCH_DIR:-/tmp/mirta-osm-bench}.
# MIRTA_OSM_BIN names the importer (default: the one in ${BUILD_DIR:-build}/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
importer=${MIRTA_OSM_BIN:-$build/tools/mirta-osm/mirta-osm}
work=${BENCH_DIR:-/tmp/mirta-osm-bench}
mkdir -p "$work"
extract=${1:-$work/country.osm.pbf}
if [[ ! -f $extract ]]; then
  /usr/bin/python3 "$root/bench/gen_osm_extract.py" --output "$extract"
fi

# Wall seconds and peak RSS (KiB) of one command, which runs alone in a fresh python.
peak_rss() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
done = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
wall = time.monotonic() - start
if done.returncode != 0:
    sys.stderr.write(done.stderr.decode(errors="replace"))
    sys.exit(done.returncode)
print(f"{wall:.2f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
PY
}

size=$(stat -c %s "$extract")
nodes=$(osmium fileinfo -e -g data.count.nodes "$extract")
echo "extract: $extract, $((size / 1048576)) MiB, $nodes nodes"
# Warm the page cache so every run reads from memory.
cat "$extract" >/dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

read -r cat_s cat_kib < <(peak_rss osmium cat "$extract" -o "$work/copy.osm.pbf" --overwrite)
read -r read_s read_kib < <(peak_rss osmium fileinfo -e "$extract")
printf '%-44s %8.2f s  %8d MiB peak RSS\n' "osmium cat (read + write PBF)" "$cat_s" $((cat_kib / 1024))
printf '%-44s %8.2f s  %8d MiB peak RSS\n' "osmium fileinfo -e (read only)" "$read_s" $((read_kib / 1024))
for index in memory file; do
  rm -rf "$work/out-$index"
  read -r osm_s osm_kib < <(peak_rss "$importer" "$extract" --output "$work/out-$index" --node-index "$index")
  printf '%-44s %8.2f s  %8d MiB peak RSS\n' "mirta-osm --node-index $index" "$osm_s" $((osm_kib / 1024))
  python3 -c "import sys; c, o = map(float, sys.argv[1:]); print(f'  speed relative to osmium cat: {c / o:.2f}x')" \
    "$cat_s" "$osm_s"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
docs=$(wc -l <"$work/out-file/docs.jsonl")
echo "documents: $docs"
# A synthetic PBF without metadata packs far tighter than a real one, so the planet is
# extrapolated by node count, not by bytes.
python3 - "$nodes" "$osm_s" <<'PY'
import sys
nodes, seconds = float(sys.argv[1]), float(sys.argv[2])
planet_nodes = 9.5e9  # nodes in a current planet file, roughly
print(f"throughput: {nodes / seconds / 1e6:.2f} M nodes/s; a planet (~9.5 G nodes) at this rate: "
      f"{planet_nodes / (nodes / seconds) / 3600:.1f} h on this machine, if it scaled linearly")
PY
