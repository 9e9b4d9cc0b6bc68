#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. The suite runs with
# CAP_SYS_TIME removed from the capability bounding set, so that nothing in it
# can set this machine's clock, even as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${HORALTA_BUILD_DIR:-build}
exec setpriv --bounding-set -sys_time --inh-caps -sys_time -- \
  ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$(nproc)" ${HORALTA_CTEST_ARGS:-}
