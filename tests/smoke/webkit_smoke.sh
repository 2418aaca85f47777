#!/usr/bin/env bash
# Smoke test of the real `vorn` window: starts it under Xvfb with a fresh home folder, waits until
# the page has loaded and called a backend command ("report_renderer" logs "webview renderer:"),
# takes screenshots of the virtual screen until the interface's first-run tour shows, skips the
# tour with a click on its Skip button, then walks through the six views as a user does with the
# keyboard and saves one screenshot of each (smoke-view-NAME.png in OUTPUT_DIR). On the way it
# checks the window carries its icon, drags a file from another window onto the page (the drop
# must be refused and the page stay), and adds a folder through the folder picker by typing its
# path (smoke-picker.png, smoke-view-folder-added.png). Finally it asks the program to close and
# checks it exits with every write in the library file itself and an empty -wal.
# Usage: webkit_smoke.sh VORN_EXECUTABLE X11_PROBE OUTPUT_DIR [run|skip]  ("on-display" is
# internal); X11_PROBE is the x11_probe helper beside this script.
set -uo pipefail

exe=$1
probe=$2
out=$3
mode=${4:-run}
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
  [[ -n ${probe_pid:-} ]] && kill -KILL "$probe_pid" 2>/dev/null
  kill -KILL "$pid" 2>/dev/null
  exit 1
}

# Every wait below polls for the state it needs; its limit in seconds only ends a run that has
# already failed, and is far above what a loaded machine takes.

# Where the pointer rests between clicks: off the window, so that no hover effect or tooltip gets
# into a screenshot. Keys still reach the window, which holds the input focus.
park_pointer() {
  xdotool mousemove "$screen_w" "$screen_h"
}

# Waits until the screen has stopped changing and shows what the caller expects,
# then keeps that screenshot as smoke-view-NAME.png. EXPECTATION is an arithmetic condition on
# `ind` (height of the sidebar's view indicator), `icon` (height of the marked icon-bar button,
# 0 when none) and `changed` (pixels that differ from the previous view's screenshot). On success
# ind_NAME and icon_NAME hold the readings. Frames are uncompressed, so that two equal screens
# give equal files.
visit() {  # NAME EXPECTATION
  local name=$1 frame=$out/frame.ppm last=$out/last.ppm ind=0 icon=0 changed=0
  local -a bar
  rm -f "$last"
  for ((limit = SECONDS + 120; SECONDS < limit; )); do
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
  # Nothing leaves the machine: the model download and the update check go to a loopback port
  # where nothing listens.
  "$exe" --mirrors http://127.0.0.1:9 --manifest-url http://127.0.0.1:9/version.json 2>"$log" &
  pid=$!
  loaded=
  for ((limit = SECONDS + 180; SECONDS < limit; )); do
    if grep -q "webview renderer:" "$log"; then loaded=1; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  [[ -n $loaded ]] || fail "the page never called report_renderer"
  # The window paints some time after the page has called the backend, and its first frames show
  # the static page with its provisional texts. The first-run tour is drawn only after the
  # interface has filled the page, so wait for its accent-blue Next button.
  for ((limit = SECONDS + 120; SECONDS < limit; )); do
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
  icon_sizes=$("$probe" icon-sizes "$window")
  [[ " $icon_sizes " == *" 32x32 "* ]] || fail "the window has no 32x32 icon (icons: '$icon_sizes')"
  echo "webkit_smoke: window icon in the sizes $icon_sizes"
  # Without a window manager nothing hands the window the keyboard focus, so do what one would.
  xdotool windowfocus --sync "$window"

  # The tour's frame pulses for as long as it shows, but its bubble comes to rest: wait until the
  # Next button stands still. Skip sits left of it, 8 px apart, and is wider than its 12 px
  # padding on either side.
  next=$(accent_button "$screenshot")
  for ((limit = SECONDS + 60; SECONDS < limit; )); do
    sleep 0.3
    import -window root "$out/frame.ppm" || fail "no screenshot"
    previous_next=$next
    next=$(accent_button "$out/frame.ppm")
    [[ $next == "$previous_next" ]] && break
  done
  read -r nx ny _ nh <<<"$next"
  xdotool mousemove $((nx - 20)) $((ny + nh / 2)) click 1
  park_pointer
  for ((limit = SECONDS + 60; SECONDS < limit; )); do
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

  # A file dragged in from another program: the window must refuse it, and the page must stay. The
  # shell logs each drag it refused once the drag has left it, which is the sign that the window
  # itself saw the dragged file (and not a drag that ended before it got there).
  drag_log=$out/drag.log
  "$probe" drag-file "$HOME/Pictures/trip/dropped.png" $((screen_w - 80)) $((screen_h - 80)) \
    >"$drag_log" &
  probe_pid=$!
  for ((limit = SECONDS + 60; SECONDS < limit; )); do
    grep -q '^ready$' "$drag_log" && break
    sleep 0.1
  done
  source_window=$(xdotool search --onlyvisible --name '^x11_probe drag source$' | head -n 1)
  [[ -n $source_window ]] || fail "the drag source never showed"
  xdotool mousemove $((screen_w - 50)) $((screen_h - 50)) mousedown 1
  xdotool mousemove $((screen_w - 70)) $((screen_h - 70)) \
    mousemove $((screen_w - 200)) $((screen_h - 200))
  # A few moves over the page, as a hand would make: each one is a position the window answers.
  for n in 1 2 3 4 5 6; do
    xdotool mousemove $((screen_w / 2 + n % 2)) $((screen_h / 2))
    sleep 0.1
  done
  xdotool mouseup 1
  for ((limit = SECONDS + 60; SECONDS < limit; )); do
    grep -q '^drop ' "$drag_log" && grep -q "refused a drag from outside the window" "$log" && break
    sleep 0.1
  done
  kill "$probe_pid" 2>/dev/null
  wait "$probe_pid"
  probe_pid=
  park_pointer
  echo "webkit_smoke: dragged file: $(tr '\n' ' ' <"$drag_log")"
  grep -q "refused a drag from outside the window" "$log" || fail "the window never saw the drag"
  grep -q '^drop refused$' "$drag_log" || fail "the dragged file was not refused"
  grep -q "showing in-app error page\|navigation to a local file" "$log" &&
    fail "the dropped file reached the page"
  visit after-drop 'ind == ind_start && icon == icon_duplicates'

  # The folder picker opens on a folder of its own (the home folder here, as none was added), so
  # a typed path and Enter choose at once; the page then adds the folder and lists it.
  xdotool mousemove $((ix + iw + 24)) "$ind_folders" click 1
  park_pointer
  visit picker-start 'ind == ind_folders'
  read -r bx by bw bh <<<"$(accent_button "$out/previous-view.ppm")"
  [[ -n ${bh:-} ]] || fail "no add-folder button in the folders view"
  xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
  park_pointer
  picker=$(timeout 60 xdotool search --sync --onlyvisible --name '^Select a folder$' | head -n 1)
  [[ -n $picker ]] || fail "the folder picker never opened"
  xdotool windowfocus --sync "$picker"
  # The picker is drawn once it is mapped: keep the first still frame that shows it.
  rm -f "$out/last.ppm"
  for ((limit = SECONDS + 60; SECONDS < limit; )); do
    sleep 0.3
    import -window root "$out/frame.ppm" || fail "no screenshot of the folder picker"
    if [[ -f $out/last.ppm ]] && cmp -s "$out/frame.ppm" "$out/last.ppm" &&
      (($(changed_pixels "$out/frame.ppm" "$out/previous-view.ppm") > 0)); then
      convert "$out/frame.ppm" "$out/smoke-picker.png" || fail "cannot save the folder picker"
      break
    fi
    mv "$out/frame.ppm" "$out/last.ppm"
  done
  [[ -f $out/smoke-picker.png ]] || fail "the folder picker never came to rest"
  xdotool key --clearmodifiers ctrl+l
  xdotool type --delay 20 "$HOME/Pictures/trip"
  xdotool key Return
  added=
  for ((limit = SECONDS + 60; SECONDS < limit; )); do
    if grep -q "add_folder $HOME/Pictures/trip\$" "$log"; then added=1; break; fi
    sleep 0.1
  done
  [[ -n $added ]] || fail "a typed path and Enter in the folder picker added no folder"
  echo "webkit_smoke: the folder picker took a typed path at ${SECONDS}s"
  visit folder-added 'ind == ind_folders && changed > 0'
  rm -f "$out"/*.ppm "$out/smoke-view-start.png" "$out/smoke-view-picker-start.png" "$drag_log"

  kill -TERM "$pid"
  status=
  for ((limit = SECONDS + 30; SECONDS < limit; )); do
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; break; fi
    sleep 0.1
  done
  [[ -n $status ]] || fail "vorn did not exit after SIGTERM"
  [[ $status -eq 0 ]] || fail "vorn exited with status $status"
  # The close copied every write into the library file and emptied its -wal: db.sqlite alone,
  # as a backup would copy it, lists the folder added above.
  data=$XDG_DATA_HOME/com.vorn.desktop
  [[ -f $data/db.sqlite-wal && ! -s $data/db.sqlite-wal ]] ||
    fail "the close left db.sqlite-wal with $(stat -c %s "$data/db.sqlite-wal" 2>&1) bytes"
  cp "$data/db.sqlite" "$out/library-alone.sqlite"
  folders=$(/usr/bin/python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute(
    "SELECT count(*) FROM folders WHERE display_path = ?", (sys.argv[2],)).fetchone()[0])' \
    "$out/library-alone.sqlite" "$HOME/Pictures/trip")
  rm -f "$out"/library-alone.sqlite*
  [[ $folders == 1 ]] || fail "db.sqlite alone lists $folders added folders after the close"
  echo "webkit_smoke: the close left every write in db.sqlite and an empty -wal"
  exit 0
fi

rm -rf "$out"
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data NO_AT_BRIDGE=1
unset ORT_DYLIB_PATH
# A folder to add through the picker, with a photo in it that is also the file dragged in.
photos=$home/Pictures/trip
mkdir -p "$photos"
convert -size 64x48 xc:'#3a7' "$photos/dropped.png"
timeout 840 xvfb-run -a -s "-screen 0 1366x900x24" "$0" "$exe" "$probe" "$out" on-display
status=$?
echo "---- vorn stderr ----"
cat "$log"
[[ $status -eq 0 ]] || exit 1

echo "webkit_smoke: tour in $screenshot, one screenshot per view in $out (smoke-view-*.png)"
