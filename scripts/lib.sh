# Shared by the project's scripts: installing what is missing and building.
# shellcheck shell=bash

ZK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZK_BUILD=${ZK_BUILD:-$ZK_ROOT/build}

zk_log() { printf '[zorniak] %s\n' "$*" >&2; }

# Installs every package of scripts/apt-packages.txt (and any given as
# arguments) that is not installed yet.
zk_install_deps() {
  local want=() missing=() p
  mapfile -t want < <(grep -v '^\s*#' "$ZK_ROOT/scripts/apt-packages.txt" | sed 's/\s//g' | grep -v '^$')
  want+=("$@")
  for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    zk_log "installing: ${missing[*]}"
    if [ "$(id -u)" != 0 ]; then zk_log "not root: cannot install ${missing[*]}"; return 1; fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || return 1
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || return 1
  fi
}

# Configures (once) and builds the tree into $ZK_BUILD.
zk_build() {
  if [ ! -f "$ZK_BUILD/build.ninja" ]; then
    cmake -S "$ZK_ROOT" -B "$ZK_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null || return 1
  fi
  cmake --build "$ZK_BUILD" -j"$(nproc)" >&2
}

# Starts an X server on a display number no other server holds (Xvfb picks it
# itself) and openbox on it, for the tests labelled wm, and exports the
# display as ZK_WM_DISPLAY; every other test stays offscreen. zk_stop_wm ends
# both.
zk_start_wm() {
  local n
  ZK_WM_DIR=$(mktemp -d "${TMPDIR:-/tmp}/zk-wm.XXXXXX") || return 1
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$ZK_WM_DIR/display" >"$ZK_WM_DIR/xvfb.log" 2>&1 &
  ZK_XVFB_PID=$!
  for ((n = 0; n < 100; n++)); do
    [ -s "$ZK_WM_DIR/display" ] && break
    kill -0 "$ZK_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$ZK_WM_DIR/display" ]; then
    zk_log "Xvfb did not start: $(tail -n3 "$ZK_WM_DIR/xvfb.log" 2>/dev/null)"
    return 1
  fi
  ZK_WM_DISPLAY=":$(head -n1 "$ZK_WM_DIR/display" | tr -dc '0-9')"
  DISPLAY=$ZK_WM_DISPLAY openbox --sm-disable >"$ZK_WM_DIR/openbox.log" 2>&1 &
  ZK_OPENBOX_PID=$!
  # openbox names itself on the root window once it manages the screen.
  for ((n = 0; n < 100; n++)); do
    DISPLAY=$ZK_WM_DISPLAY xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$ZK_OPENBOX_PID" 2>/dev/null || break
    sleep 0.1
  done
  if ! DISPLAY=$ZK_WM_DISPLAY xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    zk_log "openbox did not start: $(tail -n3 "$ZK_WM_DIR/openbox.log" 2>/dev/null)"
    return 1
  fi
  export ZK_WM_DISPLAY
  zk_log "window manager on display $ZK_WM_DISPLAY"
}

zk_stop_wm() {
  local pid
  for pid in ${ZK_OPENBOX_PID:-} ${ZK_XVFB_PID:-}; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  ZK_OPENBOX_PID='' ZK_XVFB_PID=''
  [ -n "${ZK_WM_DIR:-}" ] && rm -rf "$ZK_WM_DIR"
  ZK_WM_DIR=''
  return 0
}
