# What run.sh and test.sh share: the project root as working folder, the Debian packages, and one
# way to configure and build a tree. Sourced, not run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
BUILD=${ORVIK_BUILD_DIR:-build}

# build_tree DIR [cmake options...]: configures DIR (Ninja, RelWithDebInfo) and builds everything in it.
build_tree() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)"
}
