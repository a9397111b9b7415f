#!/usr/bin/env bash
# Sets up, builds and starts the editor. Files named on the command line open as documents.
# The editor lands in build/orvik-pdf-editor and the engine in build/Engine/ovpdf_main.
SETUP_SET=run
source "$(dirname "$0")/lib.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: the editor needs a graphical session (DISPLAY or WAYLAND_DISPLAY is not set); it is built, not started." >&2
  START=0
else
  START=1
fi
configure_tree "$BUILD"
cmake --build "$BUILD" --parallel "$(nproc)" --target orvik-pdf-editor ovpdf_main
echo "run: the editor is $BUILD/orvik-pdf-editor, the engine $BUILD/Engine/ovpdf_main" >&2
[ "$START" -eq 1 ] || exit 1
exec "$BUILD/orvik-pdf-editor" "$@"
