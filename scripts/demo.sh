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

# The road out: each valid trap leaves the station as a formatted trap under
# the product enterprise, sent to the station's own trap port. A real SNMP
# trap receiver (net-snmp's snmptrapd) listens there on a loopback port and
# prints what it gets.
trapd=/usr/sbin/snmptrapd
if [[ ! -x $trapd ]]; then
  echo; echo "(snmptrapd is not installed: skipping the formatted traps)"; exit 0
fi
etc="$root/Windows/System32/drivers/etc"
mkdir -p "$etc" "$root/snmptrapd"
cat > "$root/snmptrapd/snmptrapd.conf" <<'CONF'
disableAuthorization yes
format1 received: enterprise %N from %a, generic %w, specific %q, time %T\n          %v\n
CONF
trapd_out="$root/snmptrapd/output"
trapd_pid=
stop_trapd() { [[ -n $trapd_pid ]] && kill "$trapd_pid" 2>/dev/null && wait "$trapd_pid" 2>/dev/null; trapd_pid=; }
trap 'stop_trapd; rm -rf "$root"' EXIT
for attempt in 1 2 3 4 5; do
  port=$(( 20000 + RANDOM % 40000 ))
  SNMP_PERSISTENT_DIR="$root/snmptrapd" SNMPCONFPATH="$root/snmptrapd" HOME="$root/snmptrapd" MIBS= \
    "$trapd" -f -Lo -C -c "$root/snmptrapd/snmptrapd.conf" -M /dev/null -m "" -n -On "udp:127.0.0.1:$port" \
    >"$trapd_out" 2>&1 &
  trapd_pid=$!
  for _ in $(seq 50); do grep -q "NET-SNMP version" "$trapd_out" 2>/dev/null && break; kill -0 $trapd_pid 2>/dev/null || break; sleep 0.1; done
  grep -q "NET-SNMP version" "$trapd_out" && break
  stop_trapd
done
[[ -n $trapd_pid ]] || { echo "snmptrapd did not start:"; cat "$trapd_out"; exit 1; }
echo "snmp-trap $port/udp" > "$etc/services"
# The station's own name, and where it lives: the formatted traps go there.
"$bin/reg" add 'HKLM\SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName' /v ComputerName /t REG_SZ /d DEMO-STATION /f >/dev/null
echo "127.0.0.1 DEMO-STATION" > "$etc/hosts"

echo
echo "== Forwarding: snmptrapd listens on 127.0.0.1:$port, the station's snmp-trap port"
"$bin/trapsend" --agent 10.1.2.3 --time 12345 0x010102 "$record"
"$bin/trapsend" --agent 10.1.2.4 --time 22222 0x056F04 "$record"
"$bin/trapsend" --agent 10.1.2.5 --time 33333 0x236F00 "$record"
"$bin/trapsend" --agent 10.1.2.6 0x016F00 "$record" || echo "(not forwarded: exit code $?)"
for _ in $(seq 50); do [[ $(grep -c '^received:' "$trapd_out") -ge 3 ]] && break; sleep 0.1; done
echo
echo "== What snmptrapd received"
grep -A1 '^received:' "$trapd_out"
stop_trapd

# The station listening: its own trap service takes the trap port, and
# trapwatch, a subscriber, prints what arrives — a raw PET trap as a card at
# 127.0.0.11 sends it (net-snmp's snmptrap stands in for the card), and the
# formatted trap the station makes of it.
echo
echo "== The station's trap service on 127.0.0.1:$port, trapwatch subscribed"
svc_out="$root/snmptrapsvc.out"
"$bin/snmptrapsvc" --address 127.0.0.1 >"$svc_out" 2>&1 &
svc_pid=$!
trap 'stop_trapd; kill $svc_pid 2>/dev/null; wait $svc_pid 2>/dev/null; rm -rf "$root"' EXIT
for _ in $(seq 50); do grep -q "listening on" "$svc_out" && break; sleep 0.1; done
grep -q "listening on" "$svc_out" || { echo "the trap service did not start:"; cat "$svc_out"; exit 1; }
watch_out="$root/trapwatch.out"
"$bin/trapwatch" --count 2 --seconds 10 >"$watch_out" 2>&1 &
watch_pid=$!
for _ in $(seq 50); do grep -q "subscribed" "$watch_out" && break; sleep 0.1; done
SNMP_PERSISTENT_DIR="$root/snmptrapd" HOME="$root/snmptrapd" SNMPCONFPATH="$root/snmptrapd" MIBS= \
  snmptrap -v 1 -c public -M /dev/null -m "" "127.0.0.1:$port" 1.3.6.1.4.1.3183.1.1 127.0.0.11 6 $((0x010102)) 4242 \
  1.3.6.1.4.1.3183.1.1.1 x "$(echo "$record" | tr -d ' ')"
"$bin/trapsend" --agent 127.0.0.11 --time 4242 0x010102 "$record" >/dev/null
wait $watch_pid || true
grep -v '^trapwatch : subscribed' "$watch_out"
