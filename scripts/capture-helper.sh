#!/usr/bin/env bash
# The capture tool of the automation runner's "shot" step. The runner writes the number of its
# window into "<picture path>.request" and waits (up to about ten seconds) for that file to go; this
# helper watches a folder for such requests, takes a picture of the window named in each with
# ImageMagick's `import` on the X display in DISPLAY (Xvfb in the tests), writes it whole to the
# picture path (the format follows the path's extension) and only then removes the request.
#
#   scripts/capture-helper.sh <folder> [<pid>]
#
# Runs until the process <pid> ends (the editor it serves), or until it is stopped.
set -u

folder=${1:?usage: capture-helper.sh <folder> [<pid>]}
owner=${2:-}

[[ -n ${DISPLAY:-} ]] || { echo "capture-helper: DISPLAY is not set" >&2; exit 2; }
command -v import >/dev/null || { echo "capture-helper: ImageMagick's import is not installed" >&2; exit 2; }

capture() {
    local request=$1 picture=${1%.request} window
    window=$(tr -dc '0-9' <"$request")
    local name=${picture##*/} ext=png
    [[ $name == *.* ]] && ext=${name##*.}
    local part="${picture%/*}/.${name}.part.${ext}"
    if [[ -n $window ]] && import -window "$window" "$part" 2>/dev/null && [[ -s $part ]]; then
        mv -f "$part" "$picture"
    else
        rm -f "$part"
        echo "capture-helper: no picture of window ${window:-?} for $picture" >&2
    fi
    rm -f "$request"
}

shopt -s nullglob globstar
while [[ -z $owner ]] || kill -0 "$owner" 2>/dev/null; do
    for request in "$folder"/**/*.request; do
        [[ -f $request ]] && capture "$request"
    done
    sleep 0.05
done
