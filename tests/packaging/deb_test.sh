#!/bin/sh
# The Debian package of the build this test runs in, made by CPack as `make
# package` makes it, checked without a container: its files (programs,
# libraries, MIB, manual pages, units, copyright and changelog), its debug
# symbols' package, its control fields, its maintainer scripts, and an
# install, removal and purge with dpkg in a root of its own.
#   deb_test.sh quick|full CPACK BUILD-DIR WORK-DIR SOURCE-DIR
# quick leaves out what takes long on a sanitizer build's large programs:
# the dependencies computed by dpkg-shlibdeps (about a minute there) and the
# compression; full makes the package exactly as `make package` does and
# checks its dependencies too, and what Debian's checker lintian says of
# both packages: no error (its other tags are printed).
set -eu
mode=$1 cpack=$2 build=$3 work=$4 source=$5
case $work in /*) ;; *) work=$PWD/$work ;; esac

fail() {
  echo "deb_test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
case $mode in
  quick) set -- -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF -D CPACK_DEBIAN_COMPRESSION_TYPE=none ;;
  full) set -- ;;
  *) fail "mode quick or full, not $mode" ;;
esac
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" "$@" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
set -- "$work"/out/sentravo_*.deb
[ -f "$1" ] || fail "cpack made no package in $work/out"
deb=$1
set -- "$work"/out/sentravo-dbgsym_*.ddeb
[ -f "$1" ] || fail "cpack made no debug symbols' package in $work/out"
ddeb=$1

# The files.
dpkg-deb -c "$deb" >"$work/contents"
awk '{ print $6 }' "$work/contents" | sed 's|^\./|/|' >"$work/files"
need() {
  grep -qx "$1" "$work/files" || fail "the package lacks $1"
}
for f in snmptrapsvc snmpsvc AlertIntake ovspmd ovtrapd MapSync stationctl sentravo-setup cardsim \
  libsentravo_platform.so libsentravo_console.so libPulseWatch.so libWireSend.so libTrapRelay.so libStationStats.so \
  libCleanSweep.so \
  MapSync.lrf ovtrapd.lrf MapPainter.app MapLauncher.app; do
  need "/usr/lib/sentravo/bin/$f"
done
for f in setup/sentravo.events console/sentravo.fields help/Sentravo.hlp mif/zorv-nic.mif; do
  need "/usr/share/sentravo/$f"
done
for u in station-setup snmptrapsvc snmpsvc alertintake ovspmd; do
  need "/usr/lib/systemd/system/sentravo-$u.service"
done
need /usr/lib/systemd/system/sentravo.target
need /usr/share/doc/sentravo/copyright
need /usr/share/doc/sentravo/changelog.Debian.gz
# The commands are links into the program directory.
grep -q ' \./usr/bin/stationctl -> \.\./lib/sentravo/bin/stationctl$' "$work/contents" ||
  fail "the package has no link /usr/bin/stationctl"
grep -q ' \./usr/lib/sentravo/share -> \.\./\.\./share/sentravo$' "$work/contents" ||
  fail "the package has no link /usr/lib/sentravo/share"
if [ -f "$source/mibs/SENTRAVO-MIB.txt" ]; then
  need /usr/share/snmp/mibs/SENTRAVO-MIB.txt
fi
if [ -d "$build/man/man8" ]; then
  for page in "$build"/man/man*/*; do
    need "/usr/share/man/$(basename "$(dirname "$page")")/$(basename "$page").gz"
  done
fi
if grep -q "^$build" "$work/files"; then
  fail "the package holds files under the build directory"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -xf - -C "$work" ./usr/lib/systemd/system
grep -q '^ExecStart=/usr/lib/sentravo/bin/snmptrapsvc ' "$work/usr/lib/systemd/system/sentravo-snmptrapsvc.service" ||
  fail "the trap service's unit does not run /usr/lib/sentravo/bin/snmptrapsvc"

# Every program and library is stripped, its debug file (by build ID) in
# the debug symbols' package.
dpkg-deb -x "$deb" "$work/tree"
dpkg-deb -c "$ddeb" | awk '{ print $6 }' >"$work/debug-files"
elves=0
for f in "$work"/tree/usr/lib/sentravo/bin/*; do
  [ -f "$f" ] && [ ! -L "$f" ] && [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  elves=$((elves + 1))
  if readelf -S "$f" | grep -Eq ' \.(symtab|debug_info) '; then
    fail "$(basename "$f") is not stripped"
  fi
  id=$(readelf -n "$f" | sed -n 's/^ *Build ID: //p')
  grep -qx "./usr/lib/debug/.build-id/$(printf %.2s "$id")/${id#??}.debug" "$work/debug-files" ||
    fail "no debug file for $(basename "$f") (build ID $id)"
done
[ "$elves" -gt 20 ] || fail "only $elves programs and libraries in the package"
[ "$(dpkg-deb -f "$ddeb" Depends)" = "sentravo (= $(dpkg-deb -f "$deb" Version))" ] ||
  fail "the debug symbols' package does not need its package: $(dpkg-deb -f "$ddeb" Depends)"
rm -rf "$work/tree"

# The control fields; in full, the dependencies computed from the programs'
# libraries.
field() {
  dpkg-deb -f "$deb" "$1"
}
[ "$(field Package)" = sentravo ] || fail "Package is $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
[ -n "$(field Version)" ] && [ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] ||
  fail "Version, Maintainer or Description is missing"
printf '%s\n' "$(field Version)" | grep -Eq '^[0-9][0-9.]*(\+git[0-9]{8}\.[0-9]+\.[0-9a-f]+(\.dirty)?)?-[0-9]+$' ||
  fail "Version $(field Version) does not say the project's version and the commit"
if dpkg-deb -f "$deb" Description | awk 'length > 80 { found = 1 } END { exit !found }'; then
  fail "the description has lines longer than 80 characters"
fi
if [ "$mode" = full ]; then
  depends=$(field Depends)
  for library in libc6 libstdc++6 libsqlite3-0 libqt6widgets6 libqt6core6; do
    printf '%s\n' "$depends" | grep -q "\b$library\b" || fail "Depends names no $library: $depends"
  done
fi
printf '%s\n' "$(field Recommends)" | grep -q '\bsnmp\b' || fail "Recommends names no snmp"

# The maintainer scripts: systemd is told through deb-systemd-helper and
# deb-systemd-invoke only.
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script"
  sh -n "$work/control/$script" || fail "$script does not parse"
  if grep -E '^[[:space:]]*systemctl[[:space:]]' "$work/control/$script" | grep -qv 'systemctl --system daemon-reload'; then
    fail "$script calls systemctl for more than daemon-reload"
  fi
done

# Debian's checker, in full: no error. Without lintian (scripts/ensure-deps.sh
# installs it) the test fails rather than pass unchecked.
if [ "$mode" = full ]; then
  command -v lintian >/dev/null || fail "lintian is not installed"
  lintian --fail-on error --tag-display-limit 0 "$deb" "$ddeb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian found errors"; }
  sed 's/^/lintian: /' "$work/lintian.log"
fi

# Installed and removed by dpkg in a root of its own. The dependencies are
# those of this machine, which the root's own database does not list; the
# maintainer scripts run here, told the root (DPKG_ROOT) so that they leave
# this machine's systemd alone.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$root/var/log"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
dpkg_root() {
  dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-not-root --force-depends --force-script-chrootless \
    --force-unsafe-io "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg $* failed"; }
}
dpkg_root -i "$deb"
grep -q '^Setting up sentravo ' "$work/dpkg.log" || fail "dpkg did not set sentravo up: $(cat "$work/dpkg.log")"
dpkg --root="$root" -s sentravo | grep -q '^Status: install ok installed$' || fail "not installed in $root"
[ -x "$root/usr/lib/sentravo/bin/snmptrapsvc" ] && [ -L "$root/usr/bin/stationctl" ] ||
  fail "the installed root lacks the programs"
# An install into another root sets no station up there (its first start
# does); a station's data there stay at removal and go at purge.
[ ! -e "$root/var/lib/sentravo" ] || fail "the install into $root set a station up with this machine's paths"
mkdir -p "$root/var/lib/sentravo/Windows"
echo kept >"$root/var/lib/sentravo/Windows/Nodes.lst"
dpkg_root -r sentravo
if dpkg --root="$root" -s sentravo 2>/dev/null | grep -q '^Status: install ok installed$'; then
  fail "sentravo is still installed in $root"
fi
left=$(find "$root/usr" ! -type d 2>/dev/null | head -5)
[ -z "$left" ] || fail "files left after dpkg -r: $left"
[ -f "$root/var/lib/sentravo/Windows/Nodes.lst" ] || fail "dpkg -r removed the station's data"
dpkg_root -P sentravo
[ ! -e "$root/var/lib/sentravo" ] || fail "dpkg -P left the station's data"
# In full, as root: the station from the package alone, in a root that is
# this machine's seen through overlays (station_from_package.sh), upgraded
# to the same package repacked as a later build.
if [ "$mode" = full ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "deb_test: the station from the package not run: it needs root and mount namespaces"
  else
    dpkg-deb -R "$deb" "$work/newer"
    sed -i 's/^Version: \(.*\)-\([0-9]*\)$/Version: \1-1\2/' "$work/newer/DEBIAN/control"
    dpkg-deb --root-owner-group -Znone -b "$work/newer" "$work/newer.deb" >/dev/null
    "$source/tests/packaging/station_from_package.sh" "$work/station" "$deb" "$work/newer.deb" >"$work/station.log" 2>&1 ||
      { cat "$work/station.log" >&2; fail "the station from the package failed"; }
    sed 's/^/station: /' "$work/station.log"
  fi
fi
echo "checked $(basename "$deb") ($(wc -l <"$work/files") entries) and its debug symbols, installed, removed and purged in a root of its own"
rm -rf "$work"
