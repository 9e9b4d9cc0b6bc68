#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. The suite runs with
# CAP_SYS_TIME removed from the capability bounding set, so that nothing in it
# can set this machine's clock, even as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${HORALTA_BUILD_DIR:-build}
# Root may drop CAP_SYS_TIME from the bounding set; another user cannot,
# but no_new_privs keeps any program of the suite from gaining it through
# file capabilities (a `setcap cap_sys_time+p` on a built binary).
if [ "$(id -u)" -eq 0 ]; then
  guard=(setpriv --bounding-set -sys_time --inh-caps -sys_time --)
else
  guard=(setpriv --no-new-privs --)
fi
# Most end-to-end tests wait on the simulator's one line a second, not on
# the processor, so more of them run at once than there are cores.
jobs=${HORALTA_TEST_JOBS:-$(($(nproc) + 6))}
exec "${guard[@]}" \
  ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$jobs" ${HORALTA_CTEST_ARGS:-}
