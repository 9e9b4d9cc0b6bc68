#!/usr/bin/env bash
# Sets up and builds Horalta, then synchronizes it against the simulated
# modem: horalta-modemsim on a pseudo-terminal stands in for COM1, the
# program runs on a virtual clock that starts a few seconds wrong and sets
# it through the clock helper, as an installed program does, and the demo
# shows the log line, the helper's record of the step and the offset left
# afterwards. This machine's own clock is never touched: the virtual clock
# lives in a file, the helper steps that file (--virtual), and both run
# with the right to set the clock removed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what the demo runs: the program (with the Telephony service it
# loads), the simulator, the clock helper and zebdnt.
scripts/setup.sh horalta horalta-modemsim horalta-clockd zebdnt
build_dir=${HORALTA_BUILD_DIR:-build}
horalta=$build_dir/src/horalta
modemsim=$build_dir/tools/modemsim/horalta-modemsim
clockd=$build_dir/clockd/horalta-clockd

work=$(mktemp -d "${TMPDIR:-/tmp}/horalta-demo.XXXXXX")
home=$work/home
runtime=$work/runtime
mkdir -p "$home" "$runtime"
chmod 700 "$runtime"

sim_pid=""
clockd_pid=""
program_pid=""
finish() {
  # Only the programs this script started, by their ids.
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  [ -n "$clockd_pid" ] && kill "$clockd_pid" 2>/dev/null && wait "$clockd_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  if [ "${HORALTA_DEMO_KEEP:-0}" = 1 ]; then
    echo "files kept in $work"
  else
    rm -rf "$work"
  fi
}
trap finish EXIT

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then windowed=1; else windowed=0; fi
# The end-of-run message box waits for a click in a window; headless runs
# answer it themselves and print it.
show_dialog=$(( windowed ? 0 : 1 ))

# A complete settings file: the German service over COM1 with AT commands
# (through the Telephony service with HORALTA_DEMO_TAPI=1), every choice
# made, so the program starts configured.
cat >"$home/ZEB.INI" <<EOF
[ZEB]
Com=1
Country=3
Baud=9600
Command=ATZ
DialType=T
Line=0,
Host1=1-303-4944774
Host2=31-555-0101
Host3=32-2-3730320
Host4=49-531-512038
Host5=43-555-0104
Interval=7
Wait=10
Interrupt=5
Options=0,0,0,0,1,1,$show_dialog,1,2
Machine=PC98
Font=Courier New
Color=12632256
Style=1,700,1,128
Position=50,44,404,196,0,0,0
NoTitle=0
TopMost=0
AutoClose=0
GoodAberration=0
AdjustTime=0
AdjustInt=12
Correct=0
TdkWait=30
Power=1
ShowDate=1
OS=NT
M.M.Timer=1
TAPI=${HORALTA_DEMO_TAPI:-0}
Location=
UseArea=0
Device=
Tray=0
3D=1
EOF

# The PC's clock starts 3.25 s fast.
echo 3250000000 >"$work/clock"

"$modemsim" --link "$work/com1" --log "$work/modemsim.log" >"$work/modemsim.out" 2>"$work/modemsim.err" &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/com1" ] && break; sleep 0.1; done
[ -e "$work/com1" ] || { echo "the simulator did not start:" >&2; cat "$work/modemsim.err" >&2; exit 1; }
echo "simulated modem on $(head -n1 "$work/modemsim.out"), mapped as COM1"

no_clock_right=()
if setpriv --bounding-set -sys_time --inh-caps -sys_time true 2>/dev/null; then
  no_clock_right=(setpriv --bounding-set -sys_time --inh-caps -sys_time --)
fi

# The clock helper on the virtual clock, stepping it for this user's group.
"${no_clock_right[@]}" "$clockd" --virtual "$work/clock" --socket "$work/clockd.sock" \
  --group "$(id -g)" 2>"$work/clockd.err" &
clockd_pid=$!
for _ in $(seq 50); do [ -S "$work/clockd.sock" ] && break; sleep 0.1; done
[ -S "$work/clockd.sock" ] || { echo "the clock helper did not start:" >&2; cat "$work/clockd.err" >&2; exit 1; }
echo "clock helper on $work/clockd.sock, stepping the virtual clock"

env_args=(
  HORALTA_HOME="$home" XDG_RUNTIME_DIR="$runtime"
  HORALTA_CLOCK="virtual:$work/clock" HORALTA_CLOCKD="$work/clockd.sock"
  HORALTA_COM1="$work/com1" HORALTA_COM2=/nonexistent/horalta-com2
  HORALTA_COM3=/nonexistent/horalta-com3 HORALTA_COM4=/nonexistent/horalta-com4
)
if [ "$windowed" = 0 ]; then
  env_args+=(QT_QPA_PLATFORM=offscreen HORALTA_NONINTERACTIVE=1 HORALTA_TRACE=1)
fi
offset_ms() { awk '{ printf "%+.3f ms", $1 / 1e6 }' "$work/clock"; }
echo "PC clock before: $(offset_ms) from the true time"
if [ "$windowed" = 1 ]; then
  echo "watch the window: the clock face shows MODEM, DIALING, SYNCHR.. and the error found"
fi

env "${env_args[@]}" "${no_clock_right[@]}" "$horalta" 2> >(tee "$work/horalta.err" >&2) &
program_pid=$!

# The first start has no history, so its start-up check synchronizes after
# the waiting period; --sync asks the running copy to start at once.
for _ in $(seq 50); do
  if env "${env_args[@]}" "$horalta" --sync >/dev/null 2>&1; then break; fi
  sleep 0.2
done

for _ in $(seq 900); do
  [ -s "$home/ZEBW.LOG" ] && break
  kill -0 "$program_pid" 2>/dev/null || { echo "horalta ended early" >&2; exit 1; }
  sleep 0.1
done
[ -s "$home/ZEBW.LOG" ] || { echo "no synchronization within 90 s" >&2; exit 1; }

echo
echo "ZEBW.LOG:        $(tail -n1 "$home/ZEBW.LOG")"
echo "clock helper:    $(grep -m1 'stepped' "$work/clockd.err" || echo 'no step recorded')"
echo "PC clock after:  $(offset_ms) from the true time"
if [ "$windowed" = 1 ]; then sleep 5; fi
