#!/usr/bin/env bash
# Installs every Debian 12 package the editor, the engine, their tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache
  # PDF libraries (MuPDF ships as static archives; its link dependencies follow)
  libmupdf-dev libfreetype-dev libharfbuzz-dev libjbig2dec0-dev libjpeg-dev libopenjp2-7-dev
  zlib1g-dev libgumbo-dev libmujs-dev liblcms2-dev libpng-dev libtiff-dev
  libqpdf-dev qpdf
  libfontconfig-dev nlohmann-json3-dev libzip-dev libpugixml-dev libxlsxwriter-dev
  # editor
  qt6-base-dev qt6-multimedia-dev qt6-svg-dev qt6-image-formats-plugins libgl-dev
  libxkbcommon-x11-0 libxcb-cursor0 libxcb-icccm4 libxcb-keysyms1 libxcb-image0 libxcb-render-util0
  # text recognition
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-ara
  # office inputs
  libreoffice-writer-nogui libreoffice-impress-nogui libreoffice-calc-nogui
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # tests: runner, display, independent readers, fonts
  libgtest-dev libgmock-dev xvfb xauth poppler-utils imagemagick
  fonts-dejavu-core fonts-noto-core fonts-liberation2 fonts-urw-base35
  # a comma-decimal locale, so number parsing is tested under a foreign locale
  locales-all
  # benchmark peers
  mupdf-tools img2pdf time ghostscript
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "setup: installing ${#missing[@]} packages: ${missing[*]}" >&2
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
