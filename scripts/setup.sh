#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs.
#   setup.sh run   what building and running the editor and the engine needs (./scripts/run.sh)
#   setup.sh all   that, and what the tests, the fuzz targets and the benchmarks need (the default,
#                  ./scripts/test.sh)
# Idempotent: when everything is present it checks with one dpkg-query call and returns.
set -euo pipefail

SET=${1:-all}
case "$SET" in
  run | all) ;;
  *)
    echo "usage: scripts/setup.sh [run|all]" >&2
    exit 2
    ;;
esac

RUN_PACKAGES=(
  # toolchain (ccache keeps repeated builds fast)
  build-essential cmake ninja-build pkg-config git ccache
  # PDF libraries (MuPDF ships as static archives; its link dependencies follow)
  libmupdf-dev libfreetype-dev libharfbuzz-dev libjbig2dec0-dev libjpeg-dev libopenjp2-7-dev
  zlib1g-dev libgumbo-dev libmujs-dev liblcms2-dev libpng-dev libtiff-dev
  libqpdf-dev
  libfontconfig-dev nlohmann-json3-dev libzip-dev libpugixml-dev libxlsxwriter-dev
  # spelling dictionary: tells a word broken at a line end from a hyphenated compound
  libhunspell-dev hunspell-en-us
  # editor
  qt6-base-dev qt6-multimedia-dev qt6-svg-dev qt6-image-formats-plugins libgl-dev
  libxkbcommon-x11-0 libxcb-cursor0 libxcb-icccm4 libxcb-keysyms1 libxcb-image0 libxcb-render-util0
  # text recognition
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-ara
  # office files in and out
  libreoffice-writer-nogui libreoffice-impress-nogui libreoffice-calc-nogui
  # fonts for text the engine writes (Latin and Arabic)
  fonts-dejavu-core fonts-noto-core fonts-liberation2 fonts-urw-base35
)

TEST_PACKAGES=(
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # the check that every C++ source follows .clang-format
  clang-format
  # tests: runner, display, independent readers
  libgtest-dev libgmock-dev xvfb xauth x11-utils xdotool openbox qpdf poppler-utils imagemagick
  # the check that generated tables match their generators
  python3
  # a comma-decimal locale, so number parsing is tested under a foreign locale
  locales-all
  # benchmark peers
  mupdf-tools img2pdf time ghostscript ocrmypdf
)

PACKAGES=("${RUN_PACKAGES[@]}")
[ "$SET" = all ] && PACKAGES+=("${TEST_PACKAGES[@]}")

# One query for the whole list; a package dpkg has never heard of is missing too.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '$2 == "installed" { print $1 }' || true)
missing=()
for p in "${PACKAGES[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup: ${#missing[@]} Debian packages are missing (${missing[*]})." >&2
    echo "setup: this system has no sudo: run this command as root once (su -c '$0 $SET'), or install sudo." >&2
    exit 1
  fi
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
echo "setup: installing ${#missing[@]} Debian packages (a first install takes several minutes): ${missing[*]}" >&2
"${SUDO[@]}" apt-get update -q
# apt's progress lines go to the terminal so a long install is visibly moving.
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" |
  grep --line-buffered -E '^(Get:|Unpacking|Setting up)' >&2 || true
# The pipeline hides apt's own exit status: check the result instead.
still=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${missing[@]}" 2>/dev/null |
  awk '$2 != "installed" { print $1 }' || true)
if [ -n "$still" ] || [ "$(dpkg-query -W -f='${Package}\n' "${missing[@]}" 2>/dev/null | wc -l)" -ne ${#missing[@]} ]; then
  echo "setup: apt-get could not install every package; run it by hand to see why:" >&2
  echo "  ${SUDO[*]} apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "setup: done" >&2
