#!/usr/bin/env bash
# Draws the program's icons with ImageMagick: the window icon, the tray icon
# at rest and the four frames shown while a run is under way (a quarter of
# the dial lit in turn). Run from anywhere; writes the PNGs beside itself.
set -euo pipefail
cd "$(dirname "$0")"

# face SIZE OUT [QUADRANT]: a clock dial at 10:10; QUADRANT 1..4 lights the
# quarter from 12, 3, 6 or 9 o'clock and rings the dial in orange.
face() {
  local s=$1 out=$2 q=${3:-0}
  local c r w ring="#1d3f72" fill="#f6f3ea" hand="#1b1b1b"
  c=$(echo "$s / 2" | bc -l)
  r=$(echo "$s * 0.42" | bc -l)
  w=$(echo "$s / 11" | bc -l)
  local lit=()
  if [ "$q" -gt 0 ]; then
    ring="#d9680b"
    # Wedge from angle a0 to a0+90 degrees, clockwise from 12 o'clock.
    local a0 a1 x0 y0 x1 y1 rr
    rr=$(echo "$r - $w / 2" | bc -l)
    a0=$(echo "($q - 1) * 90" | bc -l)
    a1=$(echo "$a0 + 90" | bc -l)
    x0=$(echo "$c + $rr * s($a0 * 3.14159265 / 180)" | bc -l)
    y0=$(echo "$c - $rr * c($a0 * 3.14159265 / 180)" | bc -l)
    x1=$(echo "$c + $rr * s($a1 * 3.14159265 / 180)" | bc -l)
    y1=$(echo "$c - $rr * c($a1 * 3.14159265 / 180)" | bc -l)
    lit=(-fill "#ffc24a" -stroke none
         -draw "path 'M $c,$c L $x0,$y0 A $rr,$rr 0 0,1 $x1,$y1 Z'")
  fi
  local px ticks=() t
  px=$(echo "$c + $r" | bc -l)
  for t in 0 90 180 270; do
    local xa ya xb yb
    xa=$(echo "$c + ($r - $w * 0.6) * s($t * 3.14159265 / 180)" | bc -l)
    ya=$(echo "$c - ($r - $w * 0.6) * c($t * 3.14159265 / 180)" | bc -l)
    xb=$(echo "$c + ($r - $w * 1.6) * s($t * 3.14159265 / 180)" | bc -l)
    yb=$(echo "$c - ($r - $w * 1.6) * c($t * 3.14159265 / 180)" | bc -l)
    ticks+=(-draw "line $xa,$ya $xb,$yb")
  done
  # Hour hand towards 10 o'clock, minute hand towards 2.
  local hx hy mx my
  hx=$(echo "$c + $r * 0.50 * s(300 * 3.14159265 / 180)" | bc -l)
  hy=$(echo "$c - $r * 0.50 * c(300 * 3.14159265 / 180)" | bc -l)
  mx=$(echo "$c + $r * 0.78 * s(60 * 3.14159265 / 180)" | bc -l)
  my=$(echo "$c - $r * 0.78 * c(60 * 3.14159265 / 180)" | bc -l)
  convert -size "${s}x${s}" xc:none \
    -fill "$fill" -stroke "$ring" -strokewidth "$w" -draw "circle $c,$c $px,$c" \
    "${lit[@]}" \
    -stroke "$ring" -strokewidth "$(echo "$w * 0.5" | bc -l)" "${ticks[@]}" \
    -stroke "$hand" -strokewidth "$(echo "$w * 0.9" | bc -l)" -draw "stroke-linecap round line $c,$c $hx,$hy" \
    -stroke "$hand" -strokewidth "$(echo "$w * 0.7" | bc -l)" -draw "stroke-linecap round line $c,$c $mx,$my" \
    -fill "$ring" -stroke none -draw "circle $c,$c $(echo "$c + $w * 0.6" | bc -l),$c" \
    "$out"
}

face 64 horalta.png
face 32 tray-rest.png
for q in 1 2 3 4; do face 32 "tray-frame$q.png" "$q"; done
