#!/usr/bin/env bash
# Installs every Debian package the build, the service, the tests and the benchmarks
# need. Idempotent: packages already present are skipped. Run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libnghttp2-dev libasio-dev libicu-dev libfmt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3-grpcio python3-protobuf python3-h2 python3-pytest
  protobuf-compiler libprotobuf-dev
  nghttp2-client clang libclang-rt-14-dev libsimdjson-dev
  libgweather-4-common
  nginx-light python3-yaml systemd
  libgrpc++-dev protobuf-compiler-grpc
  python3-aiohttp libjs-leaflet chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
