#!/usr/bin/env bash
# Set-up, build and the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
cd build
# The viewer's tests draw into windows: without a display the whole suite runs
# under one virtual X server (they fail, never skip, without one).
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a ctest --output-on-failure -j "$(nproc)"
fi
ctest --output-on-failure -j "$(nproc)"
