#!/usr/bin/env bash
# A tour of the whole station on this machine, on a fresh station root in a
# temporary directory with free loopback ports: the station comes up with
# three emulated machines, their cards send PET events and heartbeats,
# trapwatch shows the formatted traps the station emits, one machine falls
# silent and comes back, and the station goes down again.
#
#   scripts/demo.sh [BIN-DIR]     (default build/bin; `make demo` builds it first)
#
# Every wait is bounded. Whatever the tour started is stopped again when it
# ends, fails or is interrupted; the station root with its logs stays for
# reading. The exit code is not 0 when an expected trap did not come.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
ctl="$bin/stationctl"
for program in stationctl cardsim trapwatch petdecode AlertIntake snmptrapsvc snmpsvc libTrapRelay.so; do
  [[ -e $bin/$program ]] || { echo "demo: $bin/$program is missing: build the suite first (make build)" >&2; exit 1; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/sentravo-demo-XXXXXX")
export SENTRAVO_ROOT="$root" SENTRAVO_BIN="$bin"
logs="$root/Temp"
watch_out="$root/trapwatch.out"
watch_err="$root/trapwatch.err"
watch_pid=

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
  for log in AlertIntake.log PulseWatch.log snmpsvc.log; do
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

chapter "Sentravo: the whole station on one machine"
tell "A network management station takes the alerts that machines' network cards send as"
tell "SNMP Platform Event Traps, turns each into a readable formatted trap, and watches the"
tell "cards' heartbeats. Here every machine is a card emulator on its own loopback address."
tell "Station root (everything the station keeps): $root"

chapter "1. The station comes up"
tell "stationctl registers and starts the trap service, the SNMP service and the receiver"
tell "AlertIntake, and three emulated machines whose cards beat every second. The"
tell "heartbeat monitor checks every 300 ms and reports a card lost after 4 missed beats."
"$ctl" up --cards 3 --heartbeat 1 --check-interval 300 | evidence || fail "stationctl up failed"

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

chapter "3. trapwatch subscribes to the station's trap service"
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
pet_event 4 127.0.0.11 0x010109 "A temperature over its upper critical threshold"
pet_event 5 127.0.0.12 0x056F00 "A chassis intrusion"
pet_event 6 127.0.0.13 0x236F00 "The watchdog's OS load timer expired"

chapter "7. A machine's card falls silent"
tell "Card 2 stops; four heartbeats later the monitor finds it overdue, pings the machine,"
tell "which still answers, and reports \"Heartbeat Lost, Machine Up.\"."
"$ctl" card stop 2 | evidence
wait_for 30 "\"Heartbeat Lost, Machine Up.\" for 127.0.0.12" has_formatted '"127.0.0.12"' "Heartbeat Lost, Machine Up."
formatted_with '"127.0.0.12"' "Heartbeat Lost, Machine Up." | evidence

chapter "8. The card beats again"
tell "Card 2 starts again with the settings it kept; its next heartbeat is reported."
"$ctl" card start 2 | evidence
wait_for 30 "\"Heartbeat Received.\" for 127.0.0.12" has_formatted '"127.0.0.12"' "Heartbeat Received."
formatted_with '"127.0.0.12"' "Heartbeat Received." | evidence

chapter "9. The station goes down"
tell "The receiver saves its node list as it stops; then the SNMP service, the trap service"
tell "and the cards stop."
kill "$watch_pid" 2>/dev/null || true
wait "$watch_pid" 2>/dev/null || true
watch_pid=
"$ctl" down | evidence || fail "stationctl down failed"
"$ctl" status | sed -n '/^Nodes/,/^$/p' | evidence
tell "The tour is over: every trap came as expected."
