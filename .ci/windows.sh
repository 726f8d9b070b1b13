#!/usr/bin/env bash
# CI for Windows: cross-builds quorvel.exe with MinGW-w64, packs it into the
# .zip and checks what the .zip holds, then runs the tests of the Win32
# backend and every end-to-end case against it under Wine, in a fresh Wine
# prefix that one wineserver serves for the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

apt-get update
apt-get install -y --no-install-recommends wine64 \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev \
  cmake make g++ zlib1g-dev python3 googletest groff-base

cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DQUORVEL_TESTS=OFF -DQUORVEL_WERROR=ON \
  -DQUORVEL_GTEST_SOURCE=/usr/src/googletest
cmake --build build-win32 -j4

# The .zip comes from a Linux build that is handed the exe; the manual must
# be plain CR LF text (no backspace overstrikes) and the exe stripped.
zip_build=build-zip
rm -f "$zip_build"/quorvel-*-windows.zip
cmake -S . -B "$zip_build" -DQUORVEL_TESTS=OFF \
  -DQUORVEL_WINDOWS_EXE="$PWD/build-win32/quorvel.exe"
cmake --build "$zip_build" -j4
(cd "$zip_build" && cpack -G ZIP)
zip=$(echo "$zip_build"/quorvel-*-windows.zip)
rm -rf "$zip_build/unpacked" && mkdir "$zip_build/unpacked"
(cd "$zip_build/unpacked" && cmake -E tar xf "../$(basename "$zip")")
top="$zip_build/unpacked/$(basename "$zip" .zip)"
for f in quorvel.exe quorvel.txt LICENSE.txt examples/users.cfg; do
  [ -f "$top/$f" ] || { echo "zip: $f is missing" >&2; exit 1; }
done
for f in quorvel.txt LICENSE.txt; do
  if grep -q $'\b' "$top/$f"; then
    echo "zip: $f holds backspace overstrikes" >&2; exit 1
  fi
  if grep -qv $'\r$' "$top/$f"; then
    echo "zip: $f has a line that does not end in CR LF" >&2; exit 1
  fi
done
case $(x86_64-w64-mingw32-nm "$top/quorvel.exe" 2>&1) in
  *": no symbols") ;;
  *) echo "zip: quorvel.exe is not stripped" >&2; exit 1 ;;
esac
echo "zip: $zip holds a stripped quorvel.exe and plain CR LF texts"

wine=/usr/lib/wine/wine64
tmp=$(mktemp -d)
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' \
  build-win32/CMakeCache.txt)
finish() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap finish EXIT
mkdir -p "$WINEPREFIX"
# A persistent server: every run below finds it up instead of starting one.
/usr/lib/wine/wineserver -p
"$wine" wineboot -i >/dev/null 2>&1

"$wine" build-win32/tests/win32/quorvel_win32_tests.exe
# Ctrl-C and console output need a console, which Wine gives only a program
# on a terminal.
QUORVEL_CONSOLE=1 script -qec "$wine build-win32/tests/win32/quorvel_win32_tests.exe --gtest_filter=*ctrl_c*:*console*" /dev/null >/dev/null \
  || { echo "FAILED: the console tests on a terminal"; exit 1; }
echo "The console tests on a terminal passed."

# The cases share the prefix and some link drive letters into it, so they
# run one after the other.
passed=0 failed=0 skipped=0
for dir in tests/e2e/cases/*/ tests/e2e/win32/*/; do
  dir=${dir%/}
  set +e
  out=$(python3 tests/e2e/run_case.py --wine "$wine" build-win32/quorvel.exe \
    "$dir" "$version")
  rc=$?
  set -e
  case $rc in
    0) passed=$((passed + 1)) ;;
    77) skipped=$((skipped + 1)); echo "skipped: $dir" ;;
    *) failed=$((failed + 1)); echo "FAILED: $dir"; echo "$out" ;;
  esac
done
echo "Windows end-to-end cases under Wine:"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
