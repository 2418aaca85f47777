#!/usr/bin/env bash
# Smoke test of the real `vorn` window: starts it under Xvfb with a fresh home folder, waits until
# the page has loaded and called a backend command ("report_renderer" logs "webview renderer:"),
# takes screenshots of the virtual screen until the interface's first-run tour shows, skips the
# tour with a click on its Skip button, then walks through the six views as a user does with the
# keyboard and saves one screenshot of each (smoke-view-NAME.png in OUTPUT_DIR), and finally asks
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

# shellcheck source=tests/smoke/screen_probe.sh
source "$(dirname "$0")/screen_probe.sh"

log=$out/vorn-stderr.log
screenshot=$out/smoke-screenshot.png
tour_pixels=1000

fail() {
  echo "webkit_smoke: $*" >&2
  kill -KILL "$pid" 2>/dev/null
  exit 1
}

# Where the pointer rests between clicks: off the window, so that no hover effect or tooltip gets
# into a screenshot. Keys still reach the window, which holds the input focus.
park_pointer() {
  xdotool mousemove "$screen_w" "$screen_h"
}

# Waits (at most 15 s) until the screen has stopped changing and shows what the caller expects,
# then keeps that screenshot as smoke-view-NAME.png. EXPECTATION is an arithmetic condition on
# `ind` (height of the sidebar's view indicator), `icon` (height of the marked icon-bar button,
# 0 when none) and `changed` (pixels that differ from the previous view's screenshot). On success
# ind_NAME and icon_NAME hold the readings. Frames are uncompressed, so that two equal screens
# give equal files.
visit() {  # NAME EXPECTATION
  local name=$1 frame=$out/frame.ppm last=$out/last.ppm ind=0 icon=0 changed=0
  local -a bar
  rm -f "$last"
  for _ in $(seq 1 50); do
    sleep 0.3
    import -window root "$frame" || fail "no screenshot of the $name view"
    # Only a still screen is read: the indicator and the icon bar slide and fade.
    if [[ -f $last ]] && cmp -s "$frame" "$last"; then
      read -ra bar <<<"$(view_indicator "$frame" "${indicator_column[@]}")"
      ind=$((${#bar[@]} == 4 ? bar[1] + bar[3] / 2 : 0))
      icon=$(topmost_marked_icon "$frame" "${icon_column[@]}")
      icon=${icon:-0}
      changed=$(changed_pixels "$frame" "$previous_view")
      if ((ind > 0 && ($2))); then
        convert "$frame" "$out/smoke-view-$name.png" || fail "cannot save the $name view"
        mv "$frame" "$out/previous-view.ppm"
        previous_view=$out/previous-view.ppm
        printf -v "ind_$name" %d "$ind"
        printf -v "icon_$name" %d "$icon"
        echo "webkit_smoke: $name view: indicator at $ind, marked icon at $icon," \
          "$changed pixels changed (at ${SECONDS}s)"
        return 0
      fi
    fi
    mv "$frame" "$last"
  done
  fail "the $name view never showed (last reading: indicator at $ind, marked icon at $icon," \
    "$changed pixels changed from the previous view)"
}

# The part that runs on the virtual display: this script again, started by xvfb-run.
if [[ $mode == on-display ]]; then
  read -r screen_w screen_h < <(xdotool getdisplaygeometry)
  "$exe" 2>"$log" &
  pid=$!
  loaded=
  for _ in $(seq 1 600); do  # 60 s
    if grep -q "webview renderer:" "$log"; then loaded=1; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  [[ -n $loaded ]] || fail "the page never called report_renderer"
  # The window paints some time after the page has called the backend, and its first frames show
  # the static page with its provisional texts. The first-run tour is drawn only after the
  # interface has filled the page, so wait (at most 30 s) for its accent-blue Next button.
  for _ in $(seq 1 60); do
    sleep 0.5
    import -window root "$screenshot" || fail "no screenshot"
    [[ $(accent_pixels "$screenshot") -ge $tour_pixels ]] && break
  done
  # A window that never painted leaves the screen one flat colour; one whose script never ran
  # shows no tour.
  colours=$(identify -format %k "$screenshot")
  ((colours >= 3)) || fail "the screenshot is blank ($colours colours)"
  tour=$(accent_pixels "$screenshot")
  ((tour >= tour_pixels)) || fail "the screenshot shows no first-run tour ($tour accent pixels)"
  echo "webkit_smoke: tour shown ($colours colours, $tour accent pixels) at ${SECONDS}s"
  window=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
  [[ -n $window ]] || fail "no visible window of vorn"
  # Without a window manager nothing hands the window the keyboard focus, so do what one would.
  xdotool windowfocus --sync "$window"

  # The tour's frame pulses for as long as it shows, but its bubble comes to rest: wait until the
  # Next button stands still. Skip sits left of it, 8 px apart, and is wider than its 12 px
  # padding on either side.
  next=$(tour_next_button "$screenshot")
  for _ in $(seq 1 20); do
    sleep 0.3
    import -window root "$out/frame.ppm" || fail "no screenshot"
    previous_next=$next
    next=$(tour_next_button "$out/frame.ppm")
    [[ $next == "$previous_next" ]] && break
  done
  read -r nx ny _ nh <<<"$next"
  xdotool mousemove $((nx - 20)) $((ny + nh / 2)) click 1
  park_pointer
  for _ in $(seq 1 20); do
    sleep 0.5
    import -window root "$out/frame.ppm" || fail "no screenshot"
    if [[ $(accent_pixels "$out/frame.ppm") -lt $tour_pixels ]]; then skipped=1; break; fi
  done
  [[ -n ${skipped:-} ]] || fail "the tour stayed after a click on its Skip button"

  # A click on the sidebar's photos button, where the indicator stands, gives it the keyboard
  # focus; from there Tab and Enter move through the sidebar and the icon bar in page order.
  read -r ix iy iw ih <<<"$(view_indicator "$out/frame.ppm")"
  [[ -n ${ih:-} ]] || fail "no view indicator in the sidebar"
  indicator_column=("$ix" $((ix + iw)))
  read -ra icon_column <<<"$(marked_icon_near "$out/frame.ppm" $((iy + ih / 2)))"
  ((${#icon_column[@]} == 3)) || fail "no marked photos button in the icon bar"
  icon_column=("${icon_column[@]:0:2}")
  xdotool mousemove $((ix + iw + 24)) $((iy + ih / 2)) click 1
  park_pointer
  previous_view=$screenshot
  visit start 'icon > 0 && changed > 0'
  xdotool key Tab Return
  visit folders 'ind > ind_start'
  xdotool key Tab Return
  visit tags 'ind > ind_folders'
  xdotool key Tab Return
  visit settings 'ind > ind_tags'
  # The sidebar's collapse toggle comes between the settings button and the icon bar.
  xdotool key Tab Tab Return
  visit photos 'ind == ind_start && icon == icon_start && changed > 0'
  xdotool key Tab Return
  visit rejects 'ind == ind_start && icon > icon_photos && changed > 0'
  xdotool key Tab Return
  visit duplicates 'ind == ind_start && icon > icon_rejects && changed > 0'
  rm -f "$out"/*.ppm "$out/smoke-view-start.png"

  kill -TERM "$pid"
  status=
  for _ in $(seq 1 100); do  # 10 s
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; break; fi
    sleep 0.1
  done
  [[ -n $status ]] || fail "vorn did not exit after SIGTERM"
  [[ $status -eq 0 ]] || fail "vorn exited with status $status"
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

echo "webkit_smoke: tour in $screenshot, one screenshot per view in $out (smoke-view-*.png)"
