#!/bin/sh
# The Debian package of the build this test runs in, made by CPack as `make
# package` makes it, checked without a container: its files (programs,
# libraries, MIB, manual pages, units), its control fields, its maintainer
# scripts, and an install and removal with dpkg in a root of its own.
#   deb_test.sh quick|full CPACK BUILD-DIR WORK-DIR SOURCE-DIR
# quick leaves out what takes long on a sanitizer build's large programs:
# the dependencies computed by dpkg-shlibdeps (about a minute there) and the
# compression; full makes the package exactly as `make package` does and
# checks its dependencies too.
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

# The files.
dpkg-deb -c "$deb" >"$work/contents"
awk '{ print $6 }' "$work/contents" | sed 's|^\./|/|' >"$work/files"
need() {
  grep -qx "$1" "$work/files" || fail "the package lacks $1"
}
for f in snmptrapsvc snmpsvc AlertIntake ovspmd ovtrapd MapSync stationctl sentravo-setup cardsim \
  libsentravo_platform.so libsentravo_console.so libPulseWatch.so libWireSend.so libTrapRelay.so libCleanSweep.so \
  MapSync.lrf ovtrapd.lrf MapPainter.app MapLauncher.app; do
  need "/usr/lib/sentravo/bin/$f"
done
for f in setup/sentravo.events console/sentravo.fields help/Sentravo.hlp mif/zorv-nic.mif; do
  need "/usr/share/sentravo/$f"
done
for u in snmptrapsvc snmpsvc alertintake ovspmd; do
  need "/usr/lib/systemd/system/sentravo-$u.service"
done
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
    need "/usr/share/man/$(basename "$(dirname "$page")")/$(basename "$page")"
  done
fi
if grep -q "^$build" "$work/files"; then
  fail "the package holds files under the build directory"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -xf - -C "$work" ./usr/lib/systemd/system
grep -q '^ExecStart=/usr/lib/sentravo/bin/snmptrapsvc$' "$work/usr/lib/systemd/system/sentravo-snmptrapsvc.service" ||
  fail "the trap service's unit does not run /usr/lib/sentravo/bin/snmptrapsvc"

# The control fields; in full, the dependencies computed from the programs'
# libraries.
field() {
  dpkg-deb -f "$deb" "$1"
}
[ "$(field Package)" = sentravo ] || fail "Package is $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
[ -n "$(field Version)" ] && [ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] ||
  fail "Version, Maintainer or Description is missing"
if [ "$mode" = full ]; then
  depends=$(field Depends)
  for library in libc6 libstdc++6 libsqlite3-0 libqt6widgets6 libqt6core6; do
    printf '%s\n' "$depends" | grep -q "\b$library\b" || fail "Depends names no $library: $depends"
  done
fi
printf '%s\n' "$(field Recommends)" | grep -q '\bsnmp\b' || fail "Recommends names no snmp"

# The maintainer scripts.
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script"
  sh -n "$work/control/$script" || fail "$script does not parse"
done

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
dpkg_root -r sentravo
if dpkg --root="$root" -s sentravo 2>/dev/null | grep -q '^Status: install ok installed$'; then
  fail "sentravo is still installed in $root"
fi
left=$(find "$root/usr" ! -type d 2>/dev/null | head -5)
[ -z "$left" ] || fail "files left after dpkg -r: $left"
echo "checked $(basename "$deb") ($(wc -l <"$work/files") entries), installed and removed in a root of its own"
rm -rf "$work"
