# shellcheck shell=bash
# Readings of a screenshot of the interface in its dark theme, for the smoke test. Sourced.
# Everything is found by colour, not by position, so the readings survive fonts and small layout
# changes: the accent colour marks the active view in the sidebar, the icon-bar button of the
# shown grid view, the tour's frame and its Next button.

accent='#0A84FF'

# Number of pixels of exactly the accent colour. The static page has a few dozen (the view
# indicator, the icon); the tour's Next button alone has more than a thousand.
accent_pixels() {
  convert "$1" -fill black +opaque "$accent" -fill white -opaque "$accent" -colorspace gray \
    -format '%[fx:round(mean*w*h)]' info:
}

# Connected patches of pixels within FUZZ of the accent colour, one "x y w h area" line each in
# screen coordinates, largest first; with X0 and X1 only those in that band of columns, which is
# much quicker than the whole screen. Outlines drawn in the accent colour are blended with the
# background at their edges, so thin icons need a fuzz to be seen at all.
accent_patches() {  # IMAGE FUZZ [X0 X1]
  local x0=${3:-0} band=()
  [[ -n ${4:-} ]] && band=(-crop "$(($4 - x0))x100000+$x0+0" +repage)
  convert "$1" "${band[@]}" -fuzz "$2" -fill black +opaque "$accent" -fill white -opaque "$accent" \
    -define connected-components:verbose=true -connected-components 8 null: |
    awk -v x0="$x0" '$NF == "srgb(255,255,255)" {
      split($2, g, /[x+]/); print g[3] + x0, g[4], g[1], g[2], $4 }' |
    sort -k5,5nr
}

# "x y w h" of the largest solid patch of the accent colour: the tour's Next button while the
# tour shows, else the primary button of the view (such as the folders view's add button).
accent_button() {
  accent_patches "$1" 0 | awk 'NR == 1 { print $1, $2, $3, $4 }'
}

# "x y w h" of the sidebar's view indicator: a thin upright bar of the accent colour, looked for
# between columns X0 and X1 when given.
view_indicator() {  # IMAGE [X0 X1]
  accent_patches "$1" 0 "${@:2}" | awk '$3 <= 4 && $4 >= 16 { print $1, $2, $3, $4; exit }'
}

# "x0 x1 cy" of the icon-bar button marked in the accent colour that sits level with the view
# indicator at height CY (the photos button while the photos view is shown): the band of
# columns of its icon with a 4 px margin, and the icon's centre height.
marked_icon_near() {  # IMAGE CY
  accent_patches "$1" 30% | awk -v cy="$2" '
    $3 > 4 && $3 <= 24 && $4 <= 24 {
      d = $2 + $4 / 2 - cy; if (d < 0) d = -d
      if (best == "" || d < best) { best = d; found = $1 - 4 " " $1 + $3 + 4 " " int($2 + $4 / 2) }
    }
    END { if (found != "") print found }'
}

# Centre height of the topmost accent-marked icon inside the band of columns X0 to X1: the icon
# bar's buttons for the photos, rejects and duplicates views come first in it, then its tools.
# A patch that reaches the band's edges is no icon but a line across it, such as a focus ring.
topmost_marked_icon() {  # IMAGE X0 X1
  accent_patches "$1" 30% "$2" "$3" | awk -v x0="$2" -v x1="$3" '
    $1 > x0 && $1 + $3 < x1 && $4 <= 24 {
      if (top == "" || $2 < top) { top = $2; cy = int($2 + $4 / 2) }
    }
    END { if (cy != "") print cy }'
}

# Number of pixels that differ between two screenshots of the same size.
changed_pixels() {
  compare -metric AE "$1" "$2" null: 2>&1 | awk '{ printf "%d\n", $1 }'
}
