#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite, in one of three builds:
#
#   scripts/test.sh          the plain build (build/)
#   scripts/test.sh asan     under AddressSanitizer and UBSan (build-asan/)
#   scripts/test.sh tsan     under ThreadSanitizer (build-tsan/)
#
# A second argument does half of it: `build` sets up and builds only, `run`
# only runs the tests of a build made before.
#
# HORALTA_BUILD_DIR names another build directory; HORALTA_BUILD_TARGETS
# builds only those targets (what the chosen tests need); HORALTA_CTEST_ARGS
# adds ctest arguments (-R PATTERN, or -L FOLDER: each test is labelled with
# its folder under tests/). The suite runs with CAP_SYS_TIME removed from the
# capability bounding set, so that nothing in it can set this machine's
# clock, even as root.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-plain}
step=${2:-all}
case "$mode" in
  plain) build_dir=${HORALTA_BUILD_DIR:-build} flags="-DHORALTA_ASAN=OFF -DHORALTA_TSAN=OFF" ;;
  asan) build_dir=${HORALTA_BUILD_DIR:-build-asan} flags="-DHORALTA_ASAN=ON -DHORALTA_TSAN=OFF" ;;
  tsan) build_dir=${HORALTA_BUILD_DIR:-build-tsan} flags="-DHORALTA_ASAN=OFF -DHORALTA_TSAN=ON" ;;
  *)
    echo "usage: scripts/test.sh [plain|asan|tsan] [build|run]" >&2
    exit 2
    ;;
esac
if [ "$step" != run ]; then
  # shellcheck disable=SC2086  # the targets are a list
  HORALTA_BUILD_DIR=$build_dir HORALTA_CMAKE_ARGS="$flags ${HORALTA_CMAKE_ARGS:-}" \
    scripts/setup.sh ${HORALTA_BUILD_TARGETS:-}
  [ "$step" != build ] || exit 0
fi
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
# shellcheck disable=SC2086  # the arguments are a list
exec "${guard[@]}" \
  ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$jobs" ${HORALTA_CTEST_ARGS:-}
