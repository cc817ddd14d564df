#!/usr/bin/env bash
# Installs every Debian package needed to build, test and demo Orvane.
# Idempotent; runs as root or through sudo.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-format git curl ca-certificates
  # second compiler, libFuzzer for the fuzzing harnesses, clang-tidy for the naming rules
  clang libclang-rt-dev clang-tidy
  # core libraries; openssl and the gost engine also make the GOST TLS peers of the tests
  # (openssl s_server, and nginx below)
  libssl-dev openssl libengine-gost-openssl
  libcurl4-openssl-dev libproxy-dev
  libexpat1-dev libxml2-dev libxslt1-dev
  libinih-dev
  libpcsclite-dev
  # p11-kit: the PKCS#11 modules registered on the machine (read by orvane-pkcs11-host)
  libp11-kit-dev p11-kit
  # reference request system and tests
  libboost1.81-dev
  libgtest-dev libgmock-dev libbenchmark-dev poppler-utils
  # PC/SC stack with the virtual reader driver
  pcscd vsmartcard-vpcd pcsc-tools
  # Debian's OpenSC PKCS#11 module and tools: the token provider's peer over the virtual
  # Rutoken ECP (pkcs15-init initialises the card, pkcs11-tool checks it)
  opensc opensc-pkcs11
  # GUI
  qt6-base-dev libgl-dev fonts-dejavu-core qt6-translations-l10n qt6-qpa-plugins
  # Debian packages (scripts/package-check): dpkg-shlibdeps, lintian, the metainfo and
  # desktop-entry validators
  dpkg-dev lintian appstream desktop-file-utils
  # RPM packages of the same (scripts/package-check): rpmbuild for CPack's RPM generator,
  # rpmlint, and rpm2cpio with cpio to unpack them
  rpm rpmlint rpm2cpio cpio
  # the installed wizard's smoke run on a real X server: Xvfb, window search, screenshot
  xvfb xauth xdotool imagemagick
  # the road driven through AT-SPI (tests/gui/accessible_road.sh): the accessibility bus, a
  # session bus, pyatspi as the assistive technology, xprop/xdpyinfo
  at-spi2-core dbus python3-pyatspi x11-utils
  # benchmarks (bench/): wrk drives the reference request system under load and nginx serves
  # the same answers as the anchor (nginx is also a GOST TLS peer of the transport's tests);
  # valgrind (callgrind counts instructions repeatably),
  # strace and perf find where time goes
  wrk nginx valgrind strace linux-perf
)

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "install-deps: needs root or sudo" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
