#!/usr/bin/env bash
# The station from the Debian package alone, in a root of its own: this
# machine's /usr, /etc and /var seen through overlays (so the package's
# dependencies are those this machine has installed, and its dpkg database
# says so), written only in WORK-DIR, in a mount namespace of the test's
# own. There:
#   1. the package is installed with dpkg in that root (chroot), its
#      maintainer scripts run as they would on a machine;
#   2. the units of sentravo.target are run as systemd would run them, in the
#      order their After= lines give (no systemd runs here): each ExecStart
#      with the unit's environment, a notify service waited for until the
#      station says it runs, ExecStartPost after it;
#   3. net-snmp's snmptrap sends a PET event to the station's trap port and
#      snmptrapd, where the station sends its formatted traps, shows it
#      decoded; a heartbeat makes a node;
#   4. the units are stopped (SIGTERM, in the reverse order), the newer
#      package installed over it, and the node list and the console's
#      database are what they were; the units run again;
#   5. the package is removed (the station's data stay), then purged (they
#      go), and what is left of it is listed.
# Needs root and overlay mounts.
#   station_from_package.sh WORK-DIR PACKAGE NEWER-PACKAGE
set -euo pipefail

fail() {
  echo "station_from_package: $*" >&2
  exit 1
}

if [[ ${1:-} != --inside ]]; then
  [[ $# -eq 3 ]] || fail "usage: station_from_package.sh WORK-DIR PACKAGE NEWER-PACKAGE"
  [[ $(id -u) -eq 0 ]] || fail "needs root (dpkg in a root of its own, overlay mounts)"
  work=$(realpath -m "$1")
  rm -rf "$work"
  mkdir -p "$work"
  exec unshare --mount --propagation private "$0" --inside "$work" "$(realpath "$2")" "$(realpath "$3")"
fi
work=$2 package=$3 newer=$4
root=$work/root

# The root: overlays of this machine's /usr, /etc and /var, its own /tmp and
# /run (so no systemd is seen), this machine's /proc and /dev.
for dir in usr etc var; do
  mkdir -p "$work/upper/$dir" "$work/overlay-work/$dir" "$root/$dir"
  mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$work/upper/$dir,workdir=$work/overlay-work/$dir" "$root/$dir"
done
for link in bin sbin lib lib32 lib64 libx32; do
  if [[ -L /$link ]]; then ln -s "$(readlink "/$link")" "$root/$link"; fi
done
mkdir -p "$root/proc" "$root/dev" "$root/tmp" "$root/run"
mount --bind /proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/run"
[[ ! -e $root/var/lib/sentravo ]] || fail "this machine has a station at /var/lib/sentravo already"
dpkg-query -W sentravo >/dev/null 2>&1 && fail "this machine has sentravo installed already"
cp "$package" "$root/tmp/old.deb"
cp "$newer" "$root/tmp/new.deb"

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"
}
in_station() {
  in_root SENTRAVO_ROOT=/var/lib/sentravo "$@"
}

# A free loopback port (the system picks it), UDP or TCP.
free_port() {
  perl -MSocket -e '
    socket(my $s, PF_INET, $ARGV[0] eq "udp" ? SOCK_DGRAM : SOCK_STREAM, 0) or die;
    bind($s, sockaddr_in(0, inet_aton("127.0.0.1"))) or die;
    my ($port) = sockaddr_in(getsockname($s)); print $port;' "$1"
}

# The station's network before the package comes: its trap port and the
# cards' DMI port free loopback ports; its name at 127.0.0.2, where the
# formatted traps go and snmptrapd listens, while the trap service takes
# the station's traps at 127.0.0.1 only (/etc/default/sentravo).
trap_port=$(free_port udp)
dmi_port=$(free_port tcp)
station=$root/var/lib/sentravo
etc=$station/Windows/System32/drivers/etc
mkdir -p "$etc"
chmod 700 "$station"
printf 'snmp-trap %s/udp\nzorv-dmi %s/tcp\n' "$trap_port" "$dmi_port" >"$etc/services"
printf '127.0.0.2 %s\n' "$(hostname)" >"$etc/hosts"
printf 'SENTRAVO_TRAPSVC_OPTIONS="--address 127.0.0.1"\n' >"$root/etc/default/sentravo"

# 1. Installed.
echo "== dpkg -i $(basename "$package")"
in_root dpkg -i /tmp/old.deb || fail "dpkg -i failed"
in_root dpkg -s sentravo | grep -q '^Status: install ok installed$' || fail "not installed"
[[ -f $station/registry.reg && -d $station/Zorv/Sentravo ]] || fail "the install set no station up at /var/lib/sentravo"

# 2. The units, as systemd runs them.
units=$root/usr/lib/systemd/system
unit_values() { # UNIT KEY: the values of KEY= lines, one a line
  sed -n "s/^$2=//p" "$units/$1"
}
wanted=$(unit_values sentravo.target Wants | tr ' ' '\n' | sed '/^$/d')
order=$(
  for unit in $wanted; do
    echo "$unit $unit"
    for before in $(unit_values "$unit" After); do
      if grep -qx "$before" <<<"$wanted"; then echo "$before $unit"; fi
    done
  done | tsort
)
echo "== the units in order:" $order

# The environment a unit's commands get: its Environment= lines, then its
# EnvironmentFile= (read in the root).
unit_environment() {
  unit_values "$1" Environment
  for file in $(unit_values "$1" EnvironmentFile); do
    file=${file#-}
    if [[ -f $root$file ]]; then sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)="\(.*\)"$/\1=\2/p; t; s/^\([A-Za-z_][A-Za-z0-9_]*=.*\)$/\1/p' "$root$file"; fi
  done
}
# A command line of the unit with "$NAME" words replaced by the words of
# their values, as systemd does.
unit_command() { # UNIT LINE
  local word name out=()
  local -A env
  while IFS= read -r setting; do env[${setting%%=*}]=${setting#*=}; done < <(unit_environment "$1")
  for word in $2; do
    if [[ $word =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
      name=${BASH_REMATCH[1]}
      # shellcheck disable=SC2206
      out+=(${env[$name]:-})
    else
      out+=("$word")
    fi
  done
  printf '%s\n' "${out[@]}"
}
declare -A pids
bounded_wait() { # SECONDS WHAT COMMAND...: until COMMAND succeeds
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [[ $SECONDS -lt $deadline ]] || fail "$what within $seconds s"
    sleep 0.1
  done
}
service_runs() { # NAME
  in_station /usr/lib/sentravo/bin/stationctl status | grep -Eq "^  $1 +running "
}
start_units() {
  local unit type line service
  for unit in $order; do
    mapfile -t environment < <(unit_environment "$unit")
    type=$(unit_values "$unit" Type)
    mapfile -t command < <(unit_command "$unit" "$(unit_values "$unit" ExecStart)")
    if [[ $type == oneshot ]]; then
      in_root "${environment[@]}" "${command[@]}" >"$work/$unit.out" 2>&1 ||
        fail "$unit: ${command[*]} failed: $(cat "$work/$unit.out")"
    else
      # Its own process (chroot and env run it in their place), which the
      # stop signals as systemd would.
      chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "${environment[@]}" "${command[@]}" \
        >"$work/$unit.out" 2>&1 &
      pids[$unit]=$!
      service=$(printf '%s\n' "${environment[@]}" | sed -n 's/^SENTRAVO_SERVICE_NAME=//p')
      if [[ -n $service ]]; then
        bounded_wait 30 "$unit did not run as the service $service" service_runs "$service"
      else
        bounded_wait 30 "$unit did not serve" in_station /usr/lib/sentravo/bin/ovstatus
      fi
    fi
    line=$(unit_values "$unit" ExecStartPost)
    if [[ -n $line ]]; then
      mapfile -t command < <(unit_command "$unit" "$line")
      in_root "${environment[@]}" "${command[@]}" >>"$work/$unit.out" 2>&1 ||
        fail "$unit: ${command[*]} failed: $(cat "$work/$unit.out")"
    fi
    echo "   started $unit"
  done
}
stop_units() {
  local unit
  for unit in $(tac <<<"$order"); do
    [[ -n ${pids[$unit]:-} ]] || continue
    kill -TERM "${pids[$unit]}"
    wait "${pids[$unit]}" || fail "$unit ended with $? on SIGTERM: $(cat "$work/$unit.out")"
    unset "pids[$unit]"
  done
}
end_all() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait
}
trap end_all EXIT
start_units
status=$(in_station /usr/lib/sentravo/bin/stationctl status)
echo "$status" | sed -n '/^Services:/,/^$/p'
for service in SNMPTRAP SNMP AlertIntake; do
  grep -Eq "^  $service +running " <<<"$status" || fail "stationctl status does not show $service running: $status"
done
grep -q "MapSync" <<<"$status" || fail "the console runs no MapSync: $status"

# 3. A PET event through the station to snmptrapd.
mkdir -p "$work/snmptrapd"
printf 'disableAuthorization yes\nformat1 %%a %%N %%w %%q %%V~ %%v\\n\n' >"$work/snmptrapd/snmptrapd.conf"
SNMP_PERSISTENT_DIR=$work/snmptrapd/persist SNMPCONFPATH=$work/snmptrapd HOME=$work/snmptrapd MIBS='' MIBDIRS=/dev/null \
  snmptrapd -f -Lf "$work/snmptrapd/traps" -C -c "$work/snmptrapd/snmptrapd.conf" -n -On "udp:127.0.0.2:$trap_port" &
pids[snmptrapd]=$!
bounded_wait 10 "snmptrapd did not start" grep -q "NET-SNMP version" "$work/snmptrapd/traps"
pet() { # AGENT SPECIFIC
  snmptrap -v 1 -c public -M /dev/null -m '' "127.0.0.1:$trap_port" .1.3.6.1.4.1.3183.1.1 "$1" 6 "$2" 1234 \
    .1.3.6.1.4.1.3183.1.1.1 x 00112233445566778899AABBCCDDEEFF00010000000000002050080001000000030000000000000019
}
pet 10.1.2.3 65794
bounded_wait 30 "no formatted trap at snmptrapd ($(cat "$work/snmptrapd/traps"))" \
  grep -q "Lower Critical - going low ( Temperature (Trap source : IPMI; Event source : NIC) )" "$work/snmptrapd/traps"
echo "== at snmptrapd:"
grep "Lower Critical" "$work/snmptrapd/traps"
# A heartbeat of a machine without a readable card: the station learns the
# node, without its interval.
pet 127.0.0.21 $((0x256F00))
bounded_wait 30 "the heartbeat made no node" \
  grep -q "Could not get the heartbeat interval for 127.0.0.21" "$station/Temp/PulseWatch.log"
in_station /usr/lib/sentravo/bin/ovobj add kept-node >/dev/null || fail "ovobj add failed"

# 4. The upgrade.
stop_units
grep -aq 127.0.0.21 "$station/Windows/Nodes.lst" || fail "the receiver's stop saved no node list"
nodes_before=$(md5sum <"$station/Windows/Nodes.lst")
objects_before=$(in_station /usr/lib/sentravo/bin/ovobj list)
grep -q kept-node <<<"$objects_before" || fail "ovobj list lacks kept-node: $objects_before"
echo "== dpkg -i $(basename "$newer") over $(in_root dpkg-query -W -f "\${Version}" sentravo)"
in_root dpkg -i /tmp/new.deb || fail "the upgrade failed"
[[ $(md5sum <"$station/Windows/Nodes.lst") == "$nodes_before" ]] || fail "the upgrade changed the node list"
[[ $(in_station /usr/lib/sentravo/bin/ovobj list) == "$objects_before" ]] || fail "the upgrade changed the console's objects"
start_units
in_station /usr/lib/sentravo/bin/stationctl status | grep -q '^  127.0.0.21 ' || fail "the node is not known after the upgrade"
echo "   node list and console database kept; the station runs again"
stop_units
kill -TERM "${pids[snmptrapd]}"
wait "${pids[snmptrapd]}" || true
unset "pids[snmptrapd]"

# 5. Removed, then purged.
in_root dpkg -r sentravo >/dev/null || fail "dpkg -r failed"
[[ -f $station/registry.reg && -f $station/Windows/Nodes.lst ]] || fail "the removal took the station's data"
echo "== after dpkg -r: the station's data stay ($(find "$station" -type f | wc -l) files under /var/lib/sentravo)"
in_root dpkg -P sentravo >/dev/null || fail "dpkg -P failed"
[[ ! -e $station ]] || fail "the purge left /var/lib/sentravo"
echo "== after dpkg -P, what the package's life left in the root (dpkg's own records and logs aside):"
left=$(cd "$work/upper" && find . ! -type d | sed 's|^\./|/|' |
  grep -Ev '^/var/(lib/dpkg|log|cache)/|^/etc/(ld\.so\.cache|default/sentravo)$' || true)
echo "${left:-  (nothing)}"
[[ -z $left ]] || fail "left behind: $left"
echo "station_from_package: installed, ran, took a PET event to snmptrapd, upgraded keeping its data, removed, purged"
