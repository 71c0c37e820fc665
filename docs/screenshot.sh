#!/usr/bin/env bash
# Takes docs/screenshot.png: the dialog after an image test on the simulated board, on a
# virtual X display with a plain window manager for the title bar.
#   bash docs/screenshot.sh [path/to/fx2test-sim]
# Needs xvfb, twm, xdotool and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/default/app/fx2test-sim}
out=docs/screenshot.png

if [ -z "${FX2_SCREENSHOT_INNER:-}" ]; then
    export FX2_SCREENSHOT_INNER=1
    exec xvfb-run -a -s "-screen 0 640x400x24" bash "$0" "$program"
fi

work=$(mktemp -d)
trap 'kill ${app_pid:-} ${wm_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT
printf 'RandomPlacement\nDecorateTransients\nNoGrabServer\nBorderWidth 1\n' > "$work/twmrc"
twm -f "$work/twmrc" 2>/dev/null & wm_pid=$!
sleep 1
QT_QPA_PLATFORM=xcb "$program" & app_pid=$!

wid=
for _ in $(seq 50); do
    wid=$(xdotool search --name "Quarnel" 2>/dev/null | head -1) && [ -n "$wid" ] && break
    sleep 0.2
done
[ -n "$wid" ] || { echo "the dialog did not appear" >&2; exit 1; }
xdotool windowmove "$wid" 40 40
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove $((X + 20)) $((Y + 20))
# Enter presses the default button: the image test.
xdotool key --window "$wid" Return
sleep 3
import -window root "$work/root.png"
convert "$work/root.png" -trim +repage "$out"
xdotool key --window "$wid" Escape
wait "$app_pid" || true
echo "wrote $out"
