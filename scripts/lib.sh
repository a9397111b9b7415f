# What run.sh and test.sh share: the project root as working folder, the Debian packages, and one
# way to configure and build a tree. Sourced, not run; the sourcing script sets SETUP_SET to the
# package set it needs (run or all).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh "${SETUP_SET:-all}"
BUILD=${ORVIK_BUILD_DIR:-build}

# configure_tree DIR [cmake options...]: configures DIR (Ninja, RelWithDebInfo, warnings as errors).
# Both commands configure build/ with the same options, so neither rebuilds what the other built.
configure_tree() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_WERROR=ON "$@" >/dev/null
}

# build_tree DIR [cmake options...]: configures DIR and builds everything in it.
build_tree() {
  configure_tree "$@"
  cmake --build "$1" --parallel "$(nproc)"
}
