#!/usr/bin/env bash
# Installs every Debian package Horalta needs to build, test and run its demo,
# then configures and builds the project: everything, or only the targets
# named as arguments (scripts/setup.sh horalta horalta-modemsim), or with
# --packages only the packages. Safe to run again: installed packages are
# skipped and the build is incremental.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev qt6-charts-dev libqt6opengl6-dev
  libcap-dev libcanberra-dev libglib2.0-dev libdbus-1-dev libphonenumber-dev libudev-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation fontconfig tzdata
  xvfb xauth x11-apps x11-utils openbox xdotool util-linux libcap2-bin
  dbus-daemon libedit2
  dpkg-dev file binutils lintian appstream desktop-file-utils groff-base librsvg2-bin python3
  clang libclang-rt-dev clang-format
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" != --packages ] || exit 0

build_dir=${HORALTA_BUILD_DIR:-build}

# The chrony test runs chronyd and chronyc of their own. Installing the
# package would also replace the machine's time service (it removes
# systemd-timesyncd and starts the system's chronyd), so where chrony is
# not installed its package is only unpacked into the build directory.
if ! command -v chronyd >/dev/null && [ ! -x /usr/sbin/chronyd ] &&
  [ ! -x "$build_dir/chrony/usr/sbin/chronyd" ]; then
  mkdir -p "$build_dir/chrony"
  (cd "$build_dir/chrony" && apt-get download chrony >/dev/null 2>&1 &&
    dpkg-deb -x chrony_*.deb . && rm -f chrony_*.deb) ||
    echo "setup: chrony could not be fetched; the chrony test will be skipped" >&2
fi
build_type=${HORALTA_BUILD_TYPE:-RelWithDebInfo}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" ${HORALTA_CMAKE_ARGS:-}
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
