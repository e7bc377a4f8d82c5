#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: packages already present
# are skipped. Run as root.
#   setup-deps.sh        everything: build, service, tests, benchmarks
#   setup-deps.sh --run  only what building and running the service, the client and the
#                        gateway on the sample data needs
set -euo pipefail

run_packages=(
  build-essential cmake pkg-config
  libnghttp2-dev libasio-dev libicu-dev libfmt-dev
  python3-grpcio python3-protobuf protobuf-compiler
  python3-aiohttp libjs-leaflet
  libgweather-4-common
  libosmium2-dev libprotozero-dev libboost-dev zlib1g-dev libbz2-dev libexpat1-dev liblz4-dev
  osmium-tool
)
# Tests (unit, black-box, abuse, browser), sanitizer builds, benchmarks and their peers.
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3-h2 python3-pytest
  libprotobuf-dev nghttp2-client clang libclang-rt-14-dev libsimdjson-dev clang-format
  nginx-light python3-yaml systemd
  libgrpc++-dev protobuf-compiler-grpc
  chromium chromium-driver python3-selenium
)

packages=("${run_packages[@]}")
case ${1:-} in
  --run) ;;
  "") packages+=("${test_packages[@]}") ;;
  *) echo "usage: setup-deps.sh [--run]" >&2; exit 2 ;;
esac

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
