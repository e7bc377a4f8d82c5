#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds, and runs every test: unit and
# black-box tests on the normal build, then the unit tests again under AddressSanitizer
# and UBSan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
"$root/scripts/check-format.sh"

# Tests and benchmarks on: run.sh may have configured build/ without them.
BUILD_DIR="$root/build" "$root/scripts/build.sh" -DMIRTA_TESTS=ON -DMIRTA_BENCH=ON
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)")

BUILD_DIR="$root/build-asan" "$root/scripts/build.sh" -DMIRTA_SANITIZE=ON -DMIRTA_BENCH=OFF
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$(nproc)" -L unit)
