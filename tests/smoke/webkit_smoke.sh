#!/usr/bin/env bash
# Smoke test of the real `vorn` window: starts it under Xvfb with a fresh home folder, waits until
# the page has loaded and called a backend command ("report_renderer" logs "webview renderer:"),
# takes screenshots of the virtual screen until the interface's first-run tour shows, then asks
# the program to close and checks it exits.
# Usage: webkit_smoke.sh VORN_EXECUTABLE OUTPUT_DIR [run|skip]  ("on-display" is internal)
set -uo pipefail

exe=$1
out=$2
mode=${3:-run}
if [[ $mode == skip ]]; then
  echo "webkit_smoke: skipped in the sanitizer build (GLib and WebKit keep memory until exit)"
  exit 77
fi

log=$out/vorn-stderr.log
screenshot=$out/smoke-screenshot.png

# Pixels of exactly the dark theme's accent colour. The static page has a few dozen (the view
# indicator, the icon); the tour's Next button alone has more than a thousand.
accent_pixels() {
  convert "$1" -fill black +opaque '#0A84FF' -fill white -opaque '#0A84FF' -colorspace gray \
    -format '%[fx:round(mean*w*h)]' info:
}
tour_pixels=1000

# The part that runs on the virtual display: this script again, started by xvfb-run.
if [[ $mode == on-display ]]; then
  "$exe" 2>"$log" &
  pid=$!
  loaded=
  for _ in $(seq 1 600); do  # 60 s
    if grep -q "webview renderer:" "$log"; then loaded=1; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [[ -z $loaded ]]; then
    echo "webkit_smoke: the page never called report_renderer" >&2
    kill -KILL "$pid" 2>/dev/null
    exit 1
  fi
  # The window paints some time after the page has called the backend, and its first frames show
  # the static page with its provisional texts. The first-run tour is drawn only after the
  # interface has filled the page, so wait (at most 30 s) for its accent-blue Next button.
  for _ in $(seq 1 30); do
    sleep 1
    import -window root "$screenshot" || { kill -KILL "$pid"; exit 1; }
    [[ $(accent_pixels "$screenshot") -ge $tour_pixels ]] && break
  done

  kill -TERM "$pid"
  status=
  for _ in $(seq 1 100); do  # 10 s
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; break; fi
    sleep 0.1
  done
  if [[ -z $status ]]; then
    echo "webkit_smoke: vorn did not exit after SIGTERM" >&2
    kill -KILL "$pid"
    exit 1
  fi
  if [[ $status -ne 0 ]]; then
    echo "webkit_smoke: vorn exited with status $status" >&2
    exit 1
  fi
  exit 0
fi

rm -rf "$out"
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data NO_AT_BRIDGE=1
unset ORT_DYLIB_PATH
timeout 100 xvfb-run -a -s "-screen 0 1366x900x24" "$0" "$exe" "$out" on-display
status=$?
echo "---- vorn stderr ----"
cat "$log"
[[ $status -eq 0 ]] || exit 1

# A window that never painted leaves the screen one flat colour; one whose script never ran
# shows no tour.
colours=$(identify -format %k "$screenshot")
if [[ $colours -lt 3 ]]; then
  echo "webkit_smoke: the screenshot is blank ($colours colours)" >&2
  exit 1
fi
accent=$(accent_pixels "$screenshot")
if [[ $accent -lt $tour_pixels ]]; then
  echo "webkit_smoke: the screenshot shows no first-run tour ($accent accent pixels)" >&2
  exit 1
fi
echo "webkit_smoke: screenshot $screenshot ($colours colours, $accent accent pixels)"
