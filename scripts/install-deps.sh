#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Pellora needs.
# Safe to run again: packages already present are left as they are. Needs root (or sudo).
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # benchmark baselines
  libsqlite3-dev
  # independent readers of our table files (peer tests)
  libdbd-xbase-perl python3 python3-dbf python3-dbfread pgdbf
  # fax images
  netpbm libtiff-tools libtiff-dev imagemagick valgrind
  # PDF pages in (poppler's C++ interface) and the TIFF, PDF and PNG exports (zlib); their
  # peers: efax's efix, pdftoppm, Ghostscript (benchmark baseline), tesseract, LibreOffice
  libpoppler-cpp-dev zlib1g-dev
  # fax engine, modem rig and the simulated fax line
  libspandsp-dev efax
  # desktop (Qt)
  qt6-base-dev libgl-dev
  # the sound on receipt of a fax (QSoundEffect)
  qt6-multimedia-dev
  # the desktop notice on receipt goes over D-Bus (QtDBus is in qt6-base-dev); its tests run
  # a private dbus-daemon
  dbus
  xvfb xauth
  # the viewer on a virtual X server (window list, screenshots), PDF prints read back, the
  # PLF file type for file managers
  x11-utils poppler-utils shared-mime-info
  # fax converter (system fonts through FreeType and fontconfig)
  libfreetype-dev libfontconfig-dev
  # fonts the converter and the page rendering ask for (Arial's metrics, a sans fallback)
  fonts-liberation fonts-dejavu-core
  # rich text peers (independent RTF readers and writers)
  libreoffice-writer-nogui pandoc
  # page rendering peers (OCR reads rendered fax pages back; Ghostscript for the benchmark)
  tesseract-ocr tesseract-ocr-eng ghostscript
  # spell check in the editors (engine and the en_US dictionary)
  libhunspell-dev hunspell-en-us
  # printing: CUPS's client library (is a queue taking jobs?); a private CUPS daemon with a
  # cups-pdf queue and poppler's tools read back what was printed (peer tests)
  libcups2-dev cups-daemon cups-client printer-driver-cups-pdf poppler-utils
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
