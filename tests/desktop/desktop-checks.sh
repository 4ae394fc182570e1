# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Checks shared by the real-desktop tests (sourced; runs inside
# scripts/desktop-session): the start every test makes, screenshots, where the
# icon and the panel are in them, the tray item as a host sees it, waiting
# with deadlines.
#
#   set -euo pipefail
#   source "$(command -v desktop-checks.sh)"
#   desktop_prologue LABEL   needs the program (desktop-session --program);
#                            makes $work; at exit stops what the test started,
#                            and when it failed shows the program's panel
#                            lines, what the test's own on_failure function
#                            prints (when it has one), and keeps its shots in
#                            $failed_dir (out/failed-LABEL), where on_failure
#                            may keep more
#   stop_at_exit VAR...      the processes whose PIDs these variables (or
#                            arrays) hold at exit are stopped, in that order,
#                            before the program ($app) and the sound server
#   start_sound              a private sound server ($sound) for the program
#   start_thrummer           the program on it, logging to logs/thrummer.log ($app)
#   remote ARGS...           the command line against the running program
#   wait_until "the icon in the bar" 10 icon_shown [BOX_FUNCTION]; read_icon
#                            the icon's box ix iy iw ih and centre cx cy

fail() {
  echo "$DESKTOP_KIND: $*" >&2
  exit 1
}
note() { echo "$DESKTOP_KIND: $*"; }

# --- the start, and the stop at exit -------------------------------------------------
app= sound= work= failed_dir=
stopped_at_exit=()

desktop_prologue() { # label
  failed_dir=$DESKTOP_SESSION_DIR/out/failed-$1
  [[ -n ${THRUMMER_PROGRAM:-} ]] || fail "run me through desktop-session --program"
  work=$DESKTOP_SESSION_DIR/check
  mkdir -p "$work"
  trap 'desktop_cleanup $?' EXIT
}

stop_at_exit() { # variable...
  local name
  for name; do
    declare -g "$name="
    stopped_at_exit+=("$name")
  done
}

desktop_cleanup() { # status
  if (($1 != 0)); then
    grep -h popover "$DESKTOP_SESSION_DIR/logs/thrummer.log" >&2 || true
    mkdir -p "$failed_dir"
    cp "$work"/*.png "$failed_dir/" 2>/dev/null || true
    if declare -F on_failure >/dev/null; then on_failure >&2 || true; fi
  fi
  local name pid
  for name in "${stopped_at_exit[@]}" app; do
    local -n pids=$name
    for pid in "${pids[@]}"; do
      # (a status of 143 from wait must not end the cleanup)
      [[ -n $pid ]] && { { kill "$pid" && wait "$pid"; } 2>/dev/null || true; }
    done
    unset -n pids
  done
  [[ -n $sound ]] && pw-session stop "$sound" >/dev/null 2>&1
  return 0
}

# A private sound server with its stand-in speakers, so processing can run;
# the program keeps the desktop's bus and finds the server by its socket.
start_sound() {
  sound=$( (unset DBUS_SESSION_BUS_ADDRESS; pw-session start) | sed -n "s/^export PW_SESSION_DIR='\(.*\)'$/\1/p")
  [[ -n $sound ]] || fail "no private sound server"
  echo "$sound" >"$DESKTOP_SESSION_DIR/pw-session-dir" # stopped by the harness if we are killed
}

# The program on that server, with the panel's placement lines in its log.
start_thrummer() {
  PIPEWIRE_RUNTIME_DIR=$sound/run THRUMMER_LOG=stderr QT_LOGGING_RULES='thrummer.popover*.debug=true' \
    "$THRUMMER_PROGRAM" >"$DESKTOP_SESSION_DIR/logs/thrummer.log" 2>&1 &
  app=$!
}

remote() { PIPEWIRE_RUNTIME_DIR=$sound/run "$THRUMMER_PROGRAM" "$@" >/dev/null; }

tool() { /usr/bin/python3 "$(command -v desktop-tool.py)" "$@"; }

# Runs the command until it succeeds, for at most $2 seconds.
wait_until() { # description seconds command...
  local what=$1 seconds=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    sleep 0.05
  done
}

shot() { # file
  case $DESKTOP_KIND in
    # In logical pixels, the coordinates pointers and windows use, at any
    # output scale.
    sway) grim -s 1 "$1" ;;
    # KWin's own screenshot, through the program it lets take one.
    plasma-wayland) spectacle -b -n -f -o "$1" >/dev/null 2>&1 ;;
    gnome) desktop-session shot "$1" ;;
    *) import -window root "$1" ;;
  esac
}

# The bar the tray sits in, as scripts/desktop-session draws it: its height,
# its colour, and the output's size in logical pixels.
bar_height() {
  [[ -n ${DESKTOP_BAR_HEIGHT:-} ]] && echo "$DESKTOP_BAR_HEIGHT" && return
  [[ $DESKTOP_KIND == sway ]] && echo 30 || echo 28
}
bar_colour() { echo "${DESKTOP_BAR_COLOUR:-rgb(237,237,237)}"; }
screen_width() { echo "${DESKTOP_WIDTH:-1280}"; }
screen_height() { echo "${DESKTOP_HEIGHT:-800}"; }
bar_top() { [[ ${DESKTOP_BAR_EDGE:-top} == bottom ]] && echo $(($(screen_height) - $(bar_height))) || echo 0; }

# "x y w h" of what is drawn in the bar (the only item in it is ours), or
# nothing when the bar is empty.
icon_box() { # file
  local box
  # The bar without its outermost rows, which a scaled screenshot blends with
  # what lies beside the bar.
  box=$(convert "$1" -crop "$(screen_width)x$(($(bar_height) - 2))+0+$(($(bar_top) + 1))" +repage -alpha off -fuzz 4% -fill black \
    -opaque "$(bar_colour)" -fill white +opaque black -format '%@' info: 2>/dev/null)
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 0
  ((BASH_REMATCH[1] > 4 && BASH_REMATCH[1] <= 48 && BASH_REMATCH[2] > 4)) || return 0
  echo "${BASH_REMATCH[3]} $((BASH_REMATCH[4] + $(bar_top) + 1)) ${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
}

# "x y w h" of the panel in a shot: the box around the card's colour (44, 44,
# 46), grown by its 1-pixel rim; nothing when the panel is not there.
panel_box() { # file
  local box
  box=$(convert "$1" -alpha off -fill black +opaque 'rgb(44,44,46)' -fill white \
    -opaque 'rgb(44,44,46)' -format '%@' info: 2>/dev/null)
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 0
  ((BASH_REMATCH[1] > 200 && BASH_REMATCH[2] > 200)) || return 0
  echo "$((BASH_REMATCH[3] - 1)) $((BASH_REMATCH[4] - 1)) $((BASH_REMATCH[1] + 2)) $((BASH_REMATCH[2] + 2))"
}

# Shoots the bar ($work/bar.png) and keeps the icon's box in it
# ($work/icon-box); BOX_FUNCTION SHOT prints the box, icon_box unless given.
icon_shown() { # [box-function]
  shot "$work/bar.png"
  local box
  box=$("${1:-icon_box}" "$work/bar.png")
  [[ -n $box ]] && echo "$box" >"$work/icon-box"
}
# The box icon_shown kept: ix iy iw ih, and its centre cx cy.
read_icon() {
  read -r ix iy iw ih <"$work/icon-box"
  cx=$((ix + iw / 2)) cy=$((iy + ih / 2))
}

# The icon read_icon found, against the bar around it in SHOT: at least 3:1.
check_contrast() { # shot label
  local contrast ratio
  contrast=$(tool contrast "$1" "$ix" "$iy" "$iw" "$ih")
  note "$2: icon at $ix,$iy ${iw}x$ih; $contrast"
  ratio=${contrast##* }
  awk -v r="$ratio" 'BEGIN { exit !(r >= 3) }' || fail "the icon's contrast with the bar is $ratio:1, under 3:1"
}

panel_shown() { [[ -n $(shot "$1" && panel_box "$1") ]]; }
panel_hidden() { shot "$1" && [[ -z $(panel_box "$1") ]]; }

# Distance from a point to a box (0 inside): the larger of the gaps across
# and down.
distance() { # px py x y w h
  local px=$1 py=$2 x=$3 y=$4 w=$5 h=$6 dx=0 dy=0
  ((px < x)) && dx=$((x - px))
  ((px >= x + w)) && dx=$((px - x - w + 1))
  ((py < y)) && dy=$((y - py))
  ((py >= y + h)) && dy=$((py - y - h + 1))
  echo $((dx > dy ? dx : dy))
}

on_screen() { # x y w h
  (($1 >= 0 && $2 >= 0 && $1 + $3 <= $(screen_width) && $2 + $4 <= $(screen_height)))
}

# The item's bus name, as the watcher lists it ("name/path" or "name").
item_service() {
  busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null |
    grep -o '"[^"]*StatusNotifierItem[^"]*"' | head -n1 | tr -d '"' | sed 's#/.*##'
}
item_registered() { [[ -n $(item_service) ]]; }

item_property() { # name
  busctl --user get-property "$(item_service)" /StatusNotifierItem org.kde.StatusNotifierItem "$1"
}

activate() { # x y
  busctl --user call "$(item_service)" /StatusNotifierItem org.kde.StatusNotifierItem \
    Activate ii "$1" "$2" >/dev/null
}

# Checks a shot with the panel: fully on screen and next to the click.
check_placement() { # file click-x click-y
  local box
  box=$(panel_box "$1")
  [[ -n $box ]] || fail "no panel in $1"
  set -- "$2" "$3" $box
  on_screen "$3" "$4" "$5" "$6" || fail "the panel ($3,$4 ${5}x$6) is not fully on screen"
  local gap
  gap=$(distance "$@")
  note "panel at $3,$4 ${5}x$6 for a click at $1,$2: nearest edge $gap px away"
  ((gap <= 48)) || fail "the panel is $gap px from the click point"
}

# "x y w h" of an icon that came into the bar between two shots: the
# leftmost run of changed columns (a new tray icon also moves its neighbours
# to its right), or nothing when the bar did not change.
new_icon_box() { # before after
  local crop="$(screen_width)x$(bar_height)+0+$(bar_top)" columns first last box
  columns=$(convert "$1" "$2" -crop "$crop" +repage -alpha off -compose difference -composite \
    -colorspace gray -threshold 4% -scale "$(screen_width)x1!" -threshold 0 txt:- 2>/dev/null |
    awk -F'[,:]' 'NR > 1 && $0 !~ /gray\(0\)|#000000/ { print $1 }')
  [[ -n $columns ]] || return 0
  # (gaps of a few columns inside one icon allowed)
  read -r first last <<<"$(awk 'NR == 1 { f = $1; l = $1; next } $1 <= l + 4 { l = $1; next } { exit } END { print f, l }' <<<"$columns")"
  box=$(convert "$1" "$2" -crop "$crop" +repage -alpha off -compose difference -composite \
    -colorspace gray -threshold 4% -crop "$((last - first + 1))x$(bar_height)+$first+0" +repage \
    -format '%@' info: 2>/dev/null)
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 0
  ((BASH_REMATCH[1] > 4 && BASH_REMATCH[1] <= 48 && BASH_REMATCH[2] > 4)) || return 0
  echo "$((first + BASH_REMATCH[3])) $(($(bar_top) + BASH_REMATCH[4])) ${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
}
