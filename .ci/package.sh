#!/usr/bin/env bash
# Builds the .deb, has lintian check it, installs it on this machine, runs
# the bundled example with the installed program, checks that `man quorvel`
# renders without a warning, and removes the package again, also when a step
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
fail() {
  echo "package: $*" >&2
  exit 1
}

apt-get update
# dpkg-shlibdeps (dpkg-dev) and file work out the package's dependencies.
apt-get install -y --no-install-recommends cmake g++ make dpkg-dev file \
  man-db groff-base lintian zlib1g-dev libisal-dev

build=build-package
rm -f "$build"/quorvel_*.deb
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF
cmake --build "$build" -j4
(cd "$build" && cpack -G DEB)
deb=$(echo "$build"/quorvel_*.deb)
dpkg-deb --field "$deb" Package Version Maintainer Depends
version=$(dpkg-deb --field "$deb" Version)

# Errors and warnings fail; info tags are shown but allowed.
lintian --display-info --fail-on error,warning "$deb" ||
  fail "lintian found errors or warnings in $deb"

work=$(mktemp -d)
trap 'dpkg -r quorvel >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
# Container images often keep dpkg from installing manual pages; not ours.
dpkg -i --path-include='/usr/share/man/man1/quorvel.1*' "$deb"

# The example session of the manual page, with the installed program.
status=0
(cd /usr/share/doc/quorvel/examples &&
  /usr/bin/quorvel users.cfg 'logs/*.log' "$work/report.txt" 8) \
  >"$work/stdout.txt" || status=$?
cat "$work/stdout.txt"
[ "$status" -eq 0 ] || fail "the example exited with $status"
grep -qxF "Quorvel (V.2). (version $version, last sightings of names in logs)" \
  "$work/stdout.txt" || fail "the banner does not name version $version"
diff -u - "$work/report.txt" <<'REPORT' || fail "the example's report differs"
Quorvel created this file, based on the logfile: LOGS/*.LOG
First date in logfile: 14/08/95 00:00 

JOHN SMITH                    12/08/95 07:55
MARY JONES                    15/08/95 18:30
PETER BROWN                   09/08/95 21:17
SUSAN MILLER                  14/08/95 10:52
ALAN GREEN                    Not Found


--- Quorvel
REPORT

if ! MANPAGER=cat MANWIDTH=80 man --warnings quorvel >"$work/man.txt" \
  2>"$work/man.err" || [ -s "$work/man.err" ]; then
  cat "$work/man.err" >&2
  fail "man quorvel failed or warned"
fi
grep -q "DIFFERENCES FROM THE DOS ORIGINAL" "$work/man.txt" ||
  fail "man quorvel does not show the whole page"
grep -q "Quorvel $version" "$work/man.txt" ||
  fail "the manual page does not name version $version"

dpkg -r quorvel
[ ! -e /usr/bin/quorvel ] || fail "/usr/bin/quorvel is still there"
echo "package: $deb installs, runs the example, has its manual, and removes"
