#!/bin/sh
# systemd-analyze verify on every installed unit of the suite (the target
# and its services): the unit files, the programs their ExecStart lines name
# (those of the installed tree) and the units they name. Any complaint fails
# the test.
#   units_test.sh PREFIX
set -eu
prefix=$1
units=$prefix/lib/systemd/system
set -- "$units"/sentravo-*.service
[ -f "$1" ] || { echo "no units in $units" >&2; exit 1; }
[ -f "$units/sentravo.target" ] || { echo "no sentravo.target in $units" >&2; exit 1; }
for unit in "$@"; do
  grep -q "^ExecStart=$prefix/lib/sentravo/bin/" "$unit" ||
    { echo "$unit: ExecStart does not name a program of $prefix/lib/sentravo/bin" >&2; exit 1; }
done
# The suite's units first, then the system's (network.target, ...).
export SYSTEMD_UNIT_PATH="$units:"
# The manual pages the units name, when the tree has manual pages.
man=no
if [ -d "$prefix/share/man/man8" ]; then
  man=yes
  export MANPATH="$prefix/share/man"
fi
if ! said=$(systemd-analyze verify --man=$man "$units/sentravo.target" "$@" 2>&1) || [ -n "$said" ]; then
  printf '%s\n' "$said" >&2
  exit 1
fi
echo "verified: $*"
