#!/bin/bash
# Copies the symbol images named in editor/resources/symbols/names.txt from the Breeze icon theme
# (Debian package breeze-icon-theme) into editor/resources/symbols and rewrites symbols.qrc.
# The application icon is the project's own and is kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/editor/resources/symbols
theme=${BREEZE_DIR:-/usr/share/icons/breeze}
[ -d "$theme" ] || { echo "no Breeze icon theme at $theme (apt-get install breeze-icon-theme)" >&2; exit 1; }
files=()
while read -r symbol icon; do
    [[ -z "$symbol" || "$symbol" == \#* ]] && continue
    if [ "$symbol" != app-icon ]; then
        src=$(ls "$theme"/*/22/"$icon".svg 2>/dev/null | head -n 1 || true)
        [ -n "$src" ] || { echo "Breeze has no 22-pixel $icon (for $symbol)" >&2; exit 1; }
        # Resolve links so the resource holds the image itself.
        cp "$(readlink -f "$src")" "$dir/$symbol.svg"
    fi
    files+=("$symbol.svg")
done <"$dir/names.txt"
{
    echo '<!DOCTYPE RCC>'
    echo '<RCC version="1.0">'
    echo '  <qresource prefix="/">'
    echo '    <file>symbols/names.txt</file>'
    for f in "${files[@]}"; do echo "    <file>symbols/$f</file>"; done
    echo '  </qresource>'
    echo '</RCC>'
} >"$root/editor/resources/symbols.qrc"
echo "${#files[@]} symbols"
