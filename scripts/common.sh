# Shared by the set-up scripts: installs what is missing, configures and builds one preset.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# Debian packages the build and the tests need.
PACKAGES=(
  cmake ninja-build ccache mold pkg-config g++ clang libclang-rt-14-dev
  libboost1.81-dev nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  librocksdb-dev libre2-dev libhowardhinnant-date-dev libsqlite3-dev libargon2-dev
  libcrypt-dev libstemmer-dev libgumbo-dev libhnswlib-dev libroaring-dev libsnappy-dev
  libssl-dev libicu-dev libjemalloc-dev
  # The browser test drives the system's browser; nothing downloads one of its own.
  chromium
)

# The compiler cache lives outside the clone, so a fresh clone reuses what an earlier build made.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/qvr-tracker-ccache}"
mkdir -p "$CCACHE_DIR"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  # npm may come from another Node.js packaging; only ask Debian for it when there is none.
  if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# build_preset PRESET [TARGET...]: configures and builds the preset (all targets by default).
build_preset() {
  local preset="$1"
  shift
  cmake --preset "$preset" >/dev/null
  if [ "$#" -gt 0 ]; then
    cmake --build --preset "$preset" --target "$@"
  else
    cmake --build --preset "$preset"
  fi
}

# check_warnings NAME COMMAND...: runs the build COMMAND, its output shown and kept in
# build/NAME-build.log, and fails, listing them, when a compiler or the linker warned. The trees
# build without warnings, so any is new. The compiler cache replays the warnings of the objects it
# holds, so a fresh clone built from the cache reports the same as one that compiles everything.
check_warnings() {
  local name="$1"
  shift
  local log="$ROOT/build/$name-build.log"
  mkdir -p "$ROOT/build"
  "$@" 2>&1 | tee "$log"
  local warnings
  warnings="$(grep -E '(^|: )warning: ' "$log" | sort -u || true)"
  if [ -n "$warnings" ]; then
    echo "The $name build printed warnings; the builds are kept free of them:"
    echo "$warnings"
    return 1
  fi
}

# build_checked PRESET [TARGET...]: build_preset, failing on a warning.
build_checked() {
  check_warnings "$1" build_preset "$@"
}
