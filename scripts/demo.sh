#!/usr/bin/env bash
# The station's main job on an embedded default: a fresh station root in a
# temporary directory, a handful of PET traps as the cards send them, each
# decoded into the texts and the formatted trap number the station forwards.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)

root=$(mktemp -d "${TMPDIR:-/tmp}/sentravo-demo-XXXXXX")
trap 'rm -rf "$root"' EXIT
export SENTRAVO_ROOT="$root"
echo "Station root: $root"

# A PET event record: GUID, sequence, time, UTC offset, then trap source 0x20
# (IPMI), event source 0x50 (NIC), severity, sensor fields and event data.
record="00112233445566778899AABBCCDDEEFF 0001 00000000 0000 20 50 08 00 01 00 00 00 03 00 00 00 00 00 00 19"

demo_trap() {
  local title=$1; shift
  echo
  echo "== $title: petdecode $*"
  "$bin/petdecode" "$@" || echo "(exit code $?)"
}

demo_trap "Temperature below the critical threshold" 0x010102 "$record"
demo_trap "Chassis intrusion: LAN leash lost" 0x056F04 "$record"
demo_trap "Watchdog 2 timer expired, OS Load" 0x236F00 "$record"
demo_trap "Heartbeat lost, the machine does not answer a ping" --down 0x256F01
demo_trap "An invalid trap (temperature has no sensor-specific events)" 0x016F00 "$record"
