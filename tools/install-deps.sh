#!/usr/bin/env bash
# Makes sure the tools and libraries a build needs are present: building the
# program always; its tests with QUILLO_WITH_TESTS=1, and so on for the other
# targets. As root on Debian it installs what is missing (without the packages'
# recommendations: only what is named here and what that depends on);
# otherwise it names the packages.
set -euo pipefail

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v make >/dev/null 2>&1 || missing+=(make)

if [ "${QUILLO_WITH_TESTS:-0}" = 1 ]; then
  command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  [ -f /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
  [ -f /usr/include/vterm.h ] || missing+=(libvterm-dev)
  # The package test: CPack's Debian generator asks file(1) and dpkg-shlibdeps.
  command -v file >/dev/null 2>&1 || missing+=(file)
  command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
  # The man page is rendered and checked for warnings.
  command -v man >/dev/null 2>&1 || missing+=(man-db)
  # A terminal that reflows its rows when the window changes width.
  command -v tmux >/dev/null 2>&1 || missing+=(tmux)
fi

if [ "${QUILLO_WITH_BENCH:-0}" = 1 ]; then
  [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
  command -v less >/dev/null 2>&1 || missing+=(less)
  command -v python3 >/dev/null 2>&1 || missing+=(python3)
fi

if [ "${QUILLO_WITH_FUZZ:-0}" = 1 ]; then
  command -v clang++ >/dev/null 2>&1 || missing+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1 || missing+=(libclang-rt-dev)
fi
if [ "${QUILLO_WITH_PACKAGE:-0}" = 1 ]; then
  command -v file >/dev/null 2>&1 || missing+=(file)
  command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
  command -v lintian >/dev/null 2>&1 || missing+=(lintian)
  command -v man >/dev/null 2>&1 || missing+=(man-db)
fi
if [ "${QUILLO_WITH_SCREENSHOTS:-0}" = 1 ]; then
  command -v Xvfb >/dev/null 2>&1 || missing+=(xvfb)
  command -v xterm >/dev/null 2>&1 || missing+=(xterm)
  command -v xwd >/dev/null 2>&1 || missing+=(x11-apps)
  command -v convert >/dev/null 2>&1 && convert -version 2>/dev/null | grep -q ImageMagick || missing+=(imagemagick)
  [ -f /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf ] || missing+=(fonts-dejavu-core)
fi
if [ "${QUILLO_WITH_VALGRIND:-0}" = 1 ]; then
  command -v valgrind >/dev/null 2>&1 || missing+=(valgrind)
fi

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: installing ${missing[*]} (apt-get update, then apt-get install)" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
  exit 0
fi

echo "install-deps: missing packages: ${missing[*]}" >&2
echo "install-deps: install them as root (su -c, where there is no sudo):" >&2
echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
echo "install-deps: then run make again." >&2
exit 1
