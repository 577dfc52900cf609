#!/usr/bin/env bash
# A tour of the whole station on this machine, on a fresh station root in a
# temporary directory with free loopback ports: the station comes up with
# three emulated machines, their cards send PET events and heartbeats,
# trapwatch shows the formatted traps the station emits, the console's map
# shows each machine's alert state, one machine falls silent and comes back,
# and the station goes down again.
#
#   scripts/demo.sh [BIN-DIR]     (default build/bin; `make demo` builds it first)
#
# Every wait is bounded. Whatever the tour started is stopped again when it
# ends, fails or is interrupted; the station root with its logs stays for
# reading. The exit code is not 0 when an expected trap did not come.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
ctl="$bin/stationctl"
for program in stationctl cardsim trapwatch petdecode AlertIntake snmptrapsvc snmpsvc libTrapRelay.so ovobj ovmap MapSync MapPainter; do
  [[ -e $bin/$program ]] || { echo "demo: $bin/$program is missing: build the suite first (make build)" >&2; exit 1; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/sentravo-demo-XXXXXX")
export SENTRAVO_ROOT="$root" SENTRAVO_BIN="$bin"
logs="$root/Temp"
watch_out="$root/trapwatch.out"
watch_err="$root/trapwatch.err"
watch_pid=
map_out="$root/map-session.out"
map_pid=

# The tour's voice: a chapter heading, a line on what happens next, the
# evidence indented below it.
if [[ -t 1 ]]; then bold=$'\033[1m' plain=$'\033[0m'; else bold= plain=; fi
chapter() { printf '\n%s== %s%s\n' "$bold" "$1" "$plain"; }
tell() { printf '%s\n' "$*"; }
evidence() { sed 's/^/    /'; }

cleanup() {
  local code=$?
  trap - EXIT INT TERM
  if [[ -n $watch_pid ]]; then kill "$watch_pid" 2>/dev/null || true; wait "$watch_pid" 2>/dev/null || true; fi
  if [[ -n $map_pid ]]; then kill "$map_pid" 2>/dev/null || true; wait "$map_pid" 2>/dev/null || true; fi
  if ! "$ctl" down >"$root/down.out" 2>&1; then
    echo "demo: stopping the station failed:" >&2; cat "$root/down.out" >&2
    code=1
  fi
  echo
  if [[ $code -eq 0 ]]; then
    tell "The logs of this tour are in $logs (the station root $root stays for reading; rm -rf it when done)."
  else
    tell "The tour did not end well (exit $code). Logs: $logs, trapwatch's output: $watch_out"
  fi
  exit "$code"
}
trap cleanup EXIT
trap 'echo; echo "demo: interrupted"; exit 130' INT TERM

fail() {
  echo "demo: FAILED: $*" >&2
  for log in AlertIntake.log PulseWatch.log snmpsvc.log MapSync.log MapPainter.log; do
    [[ -s $logs/$log ]] && { echo "--- last lines of $logs/$log" >&2; tail -n 5 "$logs/$log" >&2; }
  done
  exit 1
}

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds.
wait_for() {
  local seconds=$1 what=$2; shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || fail "$what did not happen within $seconds s"
    sleep 0.1
  done
}

# The formatted traps trapwatch printed (blocks of the product enterprise,
# 1.3.6.1.4.1.V.32.2), with at most four variables each; the cards' own raw
# PET traps are left out.
formatted_traps() {
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       $0 ~ /enterprise +1\.3\.6\.1\.4\.1\.[0-9]+\.32\.2 / {
         n = split($0, line, "\n"); out = ""; vars = 0; more = 0
         for (i = 1; i <= n; i++) {
           if (line[i] ~ /^    [0-9]/) { if (++vars > 4) { more++; continue } }
           out = out (out == "" ? "" : "\n") line[i]
         }
         if (more) out = out "\n      ... and " more " more variables"
         print out
       }' "$watch_out" 2>/dev/null
}
# The first formatted trap whose block holds every one of the given texts.
formatted_with() {
  formatted_traps | awk -v RS="" -v ORS="\n" -v want="$(printf '%s\x1f' "$@")" '
    BEGIN { n = split(want, texts, "\x1f") - 1 }
    { ok = 1; for (i = 1; i <= n; i++) if (index($0, texts[i]) == 0) ok = 0; if (ok) { print; exit } }'
}
has_formatted() { [[ -n $(formatted_with "$@") ]]; }
# Whether the heartbeat monitor knows the three machines with their 1 s interval.
machines_learned() {
  local status
  status=$("$ctl" status 2>/dev/null) || return 1
  for address in 127.0.0.11 127.0.0.12 127.0.0.13; do
    grep -Eq "^  $address +interval 1 s" <<<"$status" || return 1
  done
}

# The status the map shows on a node's symbols (the console's status codes
# with their names, as ovmap prints them), one line per symbol.
map_symbols() { "$bin/ovmap" symbols default "$1" 2>/dev/null; }
map_shows() { map_symbols "$1" | grep -qw "$2"; }
# Whether MapSync has found the node's card and marked it alerting.
alert_enabled() {
  "$bin/ovobj" list 2>/dev/null |
    awk -v node="$1" '/^[0-9]/ { current = ($2 == node) } current && /IsZorvAlertEnabled = true/ { found = 1 }
                      END { exit !found }'
}

chapter "Sentravo: the whole station on one machine"
tell "A network management station takes the alerts that machines' network cards send as"
tell "SNMP Platform Event Traps, turns each into a readable formatted trap, and watches the"
tell "cards' heartbeats. Here every machine is a card emulator on its own loopback address."
tell "Station root (everything the station keeps): $root"

chapter "1. The station comes up"
tell "stationctl registers and starts the trap service, the SNMP service and the receiver"
tell "AlertIntake, the network console (object database, event stream, MapSync under its"
tell "process manager), and three emulated machines whose cards beat every second. The"
tell "heartbeat monitor checks every 300 ms and reports a card lost after 4 missed beats."
"$ctl" up --console --cards 3 --heartbeat 1 --check-interval 300 | evidence || fail "stationctl up failed"

chapter "2. The receiver learns the machines from their heartbeats"
tell "Each card's first heartbeat makes a node; its interval is read from the card over DMI."
deadline=$((SECONDS + 20))
until machines_learned; do
  if grep -q "fPingNode failed" "$logs/PulseWatch.log" 2>/dev/null; then
    fail "the heartbeat monitor cannot ping the machines: it needs raw ICMP sockets (run the demo as root, or give $bin/AlertIntake the capability cap_net_raw)"
  fi
  ((SECONDS < deadline)) || fail "the three machines did not become nodes of the heartbeat monitor within 20 s"
  sleep 0.2
done
"$ctl" status | evidence

chapter "3. The console's map"
tell "The three machines become nodes of the console; MapSync finds each one's card over"
tell "DMI and marks it alerting. The map session opens the map \"default\" (here without a"
tell "window: ovw shows the same map on a desktop) and starts MapPainter, which paints"
tell "every alerting node's symbols with the device status MapSync keeps: the status of"
tell "the node's latest heartbeat alert."
for address in 127.0.0.11 127.0.0.12 127.0.0.13; do
  "$bin/ovobj" add "$address" --host "$address" >/dev/null || fail "ovobj could not add the node $address"
done
for address in 127.0.0.11 127.0.0.12 127.0.0.13; do
  wait_for 30 "MapSync finding the card of $address" alert_enabled "$address"
done
"$bin/ovmap" serve default >"$map_out" 2>&1 &
map_pid=$!
wait_for 20 "the map session" grep -q "ovmap: serving" "$map_out"
tell "The map session serves (pid $map_pid). No heartbeat alert has come yet: the nodes'"
tell "symbols show Unknown (status 1, blue); each line is symbol, submap, status:"
for address in 127.0.0.11 127.0.0.12 127.0.0.13; do
  printf '%s: %s\n' "$address" "$(map_symbols "$address")"
done | evidence

chapter "4. trapwatch subscribes to the station's trap service"
tell "It prints every trap the station receives; below, only the formatted traps the"
tell "station emits itself are shown (the cards' raw traps and heartbeats are left out)."
"$bin/trapwatch" >"$watch_out" 2>"$watch_err" &
watch_pid=$!
wait_for 20 "trapwatch's subscription" grep -q "trapwatch : subscribed" "$watch_err"
tell "trapwatch is subscribed (pid $watch_pid)."

# A PET event record as the cards send it: GUID, sequence, time, UTC offset,
# then trap source 0x20 (IPMI), event source 0x50 (NIC), severity and the
# sensor fields.
record="00112233445566778899AABBCCDDEEFF 0001 00000000 0000 20 50 08 00 01 00 00 00 03 00 00 00 00 00 00 19"
pet_event() {
  local number=$1 address=$2 specific=$3 title=$4 text
  chapter "$number. $title at $address"
  text=$("$bin/petdecode" "$specific" "$record" | sed -n 's/^event: //p')
  [[ -n $text ]] || fail "petdecode has no event text for $specific"
  tell "The card sends PET trap $specific; the station decodes it (petdecode shows how):"
  "$bin/petdecode" "$specific" "$record" | evidence
  "$bin/cardsim" --address "$address" --send "$specific" "$record" >/dev/null || fail "cardsim could not send $specific"
  wait_for 20 "the formatted trap \"$text\" from $address" has_formatted "agent address  $address" "\"$text ( "
  tell "The station emits it as a formatted trap; trapwatch prints:"
  formatted_with "agent address  $address" "\"$text ( " | evidence
}
pet_event 5 127.0.0.11 0x010109 "A temperature over its upper critical threshold"
pet_event 6 127.0.0.12 0x056F00 "A chassis intrusion"
pet_event 7 127.0.0.13 0x236F00 "The watchdog's OS load timer expired"

chapter "8. A machine's card falls silent"
tell "Card 2 stops; four heartbeats later the monitor finds it overdue, pings the machine,"
tell "which still answers, and reports \"Heartbeat Lost, Machine Up.\"."
"$ctl" card stop 2 | evidence
wait_for 30 "\"Heartbeat Lost, Machine Up.\" for 127.0.0.12" has_formatted '"127.0.0.12"' "Heartbeat Lost, Machine Up."
formatted_with '"127.0.0.12"' "Heartbeat Lost, Machine Up." | evidence
tell "MapSync sets the node's device status from the alert's severity (Critical), and"
tell "MapPainter paints it on the map: status 7, Major, shown orange."
wait_for 30 "the map showing 127.0.0.12 as Major" map_shows 127.0.0.12 Major
map_symbols 127.0.0.12 | evidence

chapter "9. The card beats again"
tell "Card 2 starts again with the settings it kept; its next heartbeat is reported."
"$ctl" card start 2 | evidence
wait_for 30 "\"Heartbeat Received.\" for 127.0.0.12" has_formatted '"127.0.0.12"' "Heartbeat Received."
formatted_with '"127.0.0.12"' "Heartbeat Received." | evidence
tell "The severity is OK: the map shows the node Normal (status 2, green) again."
wait_for 30 "the map showing 127.0.0.12 as Normal" map_shows 127.0.0.12 Normal
map_symbols 127.0.0.12 | evidence

chapter "10. The station goes down"
tell "The map closes (MapPainter ends with its session); the receiver saves its node list"
tell "as it stops; then the console, the SNMP service, the trap service and the cards stop."
kill "$watch_pid" 2>/dev/null || true
wait "$watch_pid" 2>/dev/null || true
watch_pid=
kill "$map_pid" 2>/dev/null || true
wait "$map_pid" 2>/dev/null || true
map_pid=
"$ctl" down | evidence || fail "stationctl down failed"
"$ctl" status | sed -n '/^Nodes/,/^$/p' | evidence
tell "The tour is over: every trap came as expected."
