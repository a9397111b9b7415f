#!/usr/bin/env bash
# Sets up, builds and starts the editor. Files named on the command line open as documents.
source "$(dirname "$0")/lib.sh"
build_tree "$BUILD"
if [ ! -x "$BUILD/orvik-pdf-editor" ]; then
  echo "The editor is not built yet; the engine is at $BUILD/Engine/ovpdf_main." >&2
  exit 0
fi
exec "$BUILD/orvik-pdf-editor" "$@"
