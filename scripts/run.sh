#!/usr/bin/env bash
# Sets up, builds and starts the editor. Files named on the command line open as documents.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${ORVIK_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)"
if [ ! -x "$BUILD/orvik-pdf-editor" ]; then
  echo "The editor is not built yet; the engine is at $BUILD/Engine/ovpdf_main." >&2
  exit 0
fi
exec "$BUILD/orvik-pdf-editor" "$@"
