# Shared by the set-up commands: installs the Debian packages the build needs when they are
# missing, then configures and builds one CMake preset. Sourced, not run.
set -euo pipefail

VANTIRO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VANTIRO_PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
                  libsqlite3-dev sqlite3 libicu-dev nlohmann-json3-dev ser2net
                  qt6-base-dev libx11-dev fonts-liberation2 xvfb xauth xdotool
                  dpkg-dev help2man man-db desktop-file-utils)

vantiro_install_missing() {
  local missing=() pkg
  for pkg in "${VANTIRO_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Usage: vantiro_build PRESET [TARGET...]; no target builds everything.
vantiro_build() {
  local preset=$1
  shift
  cd "$VANTIRO_ROOT"
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" ${1:+--target "$@"}
}
