#!/usr/bin/env bash
# Sets up, builds and starts the program. (The synchronization demo against
# the simulated modem replaces this once the serial path works.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/src/horalta "$@"
