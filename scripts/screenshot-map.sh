#!/usr/bin/env bash
# Takes the README's picture of the map viewer: a fresh station root with a
# console database, a few nodes on the map "default" and on a submap, in
# three status colours, drawn by ovw under Xvfb.
#
#   scripts/screenshot-map.sh [OUTPUT.png]     (default docs/images/map-viewer.png)
#
# Needs a built tree (build/bin, or SENTRAVO_BIN) and xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${SENTRAVO_BIN:-build/bin}
fields=$bin/../share/console/sentravo.fields
out=${1:-docs/images/map-viewer.png}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export SENTRAVO_ROOT=$root
export XDG_RUNTIME_DIR=$root/xdg
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$bin/ovobj" init
"$bin/ovobj" fields "$fields"
for node in web01 web02 db01 mail01 backup01 printer1; do
  "$bin/ovobj" add "$node" IsZorvAlertEnabled=true
done
"$bin/ovmap" submap default default "Server room"
"$bin/ovmap" place default "Server room" web01 web02 db01
for node in web01 web02 backup01 printer1; do
  "$bin/ovmap" set-status default "$node" normal
done
"$bin/ovmap" set-status default mail01 minor
"$bin/ovmap" set-status default db01 critical

mkdir -p "$(dirname "$out")"
# Under X, Qt's platform plugin leaves an allocation of libdbus behind at
# exit, which a sanitizer build's leak check would count against ovw.
echo "leak:libdbus-1.so" >"$root/lsan.supp"
LSAN_OPTIONS=suppressions=$root/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS} \
  xvfb-run -a -s "-screen 0 1280x800x24" "$bin/ovw" --grab "$out"
echo "wrote $out"
