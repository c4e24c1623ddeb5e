#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Ostrel need.
# Idempotent: does nothing (and prints nothing) when every package is present.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config ccache git
  # networking, JSON, URLs
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  # XML, text and drawing
  libpugixml-dev libcairo2-dev libpango1.0-dev libfontconfig-dev
  libharfbuzz-dev libfreetype-dev libdeflate-dev
  # the sRGB colour profile archival PDFs carry
  icc-profiles-free
  libicu-dev libxlsxwriter-dev
  # barcode encoding
  libzint-dev
  # export formats: OpenDocument packages, page image encoders
  libzip-dev libpng-dev libjpeg-dev libtiff-dev libgif-dev
  # desktop window
  qt6-base-dev
  # demo backend store
  libsqlite3-dev sqlite3
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the Python peer the benchmark times us against
  python3-reportlab
  # independent readers of what we write
  poppler-utils qpdf chromium xvfb xauth wrk imagemagick
  libreoffice-calc-nogui libreoffice-writer-nogui
  # fonts metric-compatible with the ones templates name
  fonts-liberation2 fonts-dejavu-core fonts-crosextra-carlito fonts-crosextra-caladea
  python3-fonttools
  # printing over IPP, and a real IPP printer for the tests (which registers over DNS-SD: the
  # tests run a private message bus and mDNS responder beside it)
  libcups2-dev cups-ipp-utils avahi-daemon dbus-daemon
  # a load balancer in front of several instances; the package checker
  nginx lintian
  # fuzzing
  clang-16 libfuzzer-16-dev libclang-rt-16-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: run as root or install sudo; missing: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
