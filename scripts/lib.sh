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
