#!/usr/bin/env bash
# Draws the program's icons as SVG and renders the PNGs from them with
# rsvg-convert (librsvg2-bin): the application icon in the hicolor sizes,
# the tray icon at rest and the four frames shown while a run is under way
# (a quarter of the dial lit in turn). Run from anywhere; writes beside
# itself. The outputs are committed, so a build needs none of this.
set -euo pipefail
cd "$(dirname "$0")"

id=org.horalta.Horalta

# dial RING LIT_QUADRANT: a clock dial at 10:10 on a 256 grid; a quadrant
# 1..4 lights the quarter from 12, 3, 6 or 9 o'clock.
dial() {
  local ring=$1 q=${2:-0} lit=""
  if [ "$q" -gt 0 ]; then
    lit="<path d=\"M128,128 L128,32 A96,96 0 0,1 224,128 Z\" fill=\"#ffc24a\" transform=\"rotate($(( (q - 1) * 90 )) 128 128)\"/>"
  fi
  cat <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <circle cx="128" cy="128" r="107" fill="#f6f3ea" stroke="$ring" stroke-width="23"/>
  $lit
  <g stroke="$ring" stroke-width="12" stroke-linecap="round">
    <line x1="128" y1="34" x2="128" y2="57"/>
    <line x1="128" y1="34" x2="128" y2="57" transform="rotate(90 128 128)"/>
    <line x1="128" y1="34" x2="128" y2="57" transform="rotate(180 128 128)"/>
    <line x1="128" y1="34" x2="128" y2="57" transform="rotate(270 128 128)"/>
  </g>
  <g stroke="#1b1b1b" stroke-linecap="round">
    <line x1="128" y1="128" x2="128" y2="74" stroke-width="21" transform="rotate(-60 128 128)"/>
    <line x1="128" y1="128" x2="128" y2="44" stroke-width="16" transform="rotate(60 128 128)"/>
  </g>
  <circle cx="128" cy="128" r="14" fill="$ring"/>
</svg>
SVG
}

render() {  # render SVG SIZE OUT
  rsvg-convert --width "$2" --height "$2" --format png --output "$3" "$1"
}

dial "#1d3f72" > "$id.svg"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}/apps"
  render "$id.svg" "$size" "hicolor/${size}x${size}/apps/$id.png"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
render "$id.svg" 32 tray-rest.png
for q in 1 2 3 4; do
  dial "#d9680b" "$q" > "$work/frame$q.svg"
  render "$work/frame$q.svg" 32 "tray-frame$q.png"
done
