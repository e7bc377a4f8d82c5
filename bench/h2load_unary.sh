#!/usr/bin/env bash
# Calls per second of a trivial unary method (echo of a 16-byte message) over the
# real transport, driven by h2load on 127.0.0.1: one stream at a time, then many
# concurrent streams on one and on several connections. Each run is bounded in count
# and time. BUILD_DIR picks the build directory (default: build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
calls=${CALLS:-100000}

command -v h2load >/dev/null || { echo "h2load not found (Debian package nghttp2-client)" >&2; exit 1; }
[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target grpc_test_server -j"$(nproc)" >/dev/null 2>&1
server="$build/tests/grpc_test_server"

work=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$server" "127.0.0.1:$port" >"$work/server.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

# One gRPC message frame: flag 0, big-endian length 16, then the payload.
printf '\x00\x00\x00\x00\x10benchmark-unary!' >"$work/request"

run() {  # label, clients, streams per client
  local out
  out=$(timeout 120 h2load -n "$calls" -c "$2" -m "$3" -t 1 -d "$work/request" \
          -H 'content-type: application/grpc' -H 'te: trailers' \
          "http://127.0.0.1:$port/mirta.test.Echo/Echo")
  local rate ok
  rate=$(sed -n 's/^finished in [^,]*, \([0-9.]*\) req\/s.*/\1/p' <<<"$out")
  ok=$(sed -n 's/^requests: .* \([0-9]*\) succeeded.*/\1/p' <<<"$out")
  printf '%-40s %10s calls/s  (%s of %s calls succeeded)\n' "$1" "$rate" "$ok" "$calls"
}

echo "echo unary calls on 127.0.0.1, $(nproc) processors, server workers = affinity mask"
run "1 connection, 1 stream" 1 1
run "1 connection, 100 concurrent streams" 1 100
run "4 connections, 100 concurrent streams" 4 100
