#!/usr/bin/env bash
# Checks how the suite is linked, in a built tree (default build-release):
#  - every program and library links the one platform library
#    (libsentravo_platform.so) rather than a copy of its own;
#  - no program exports a symbol of ours: what a program's dynamic symbol
#    table holds are the standard library's template instances that the
#    platform library shares with it, nothing else;
#  - the suite's shared libraries export only their entry points, and the
#    receiver sends through libWireSend.so rather than a copy of its sender;
#  - no target is linked whole-archive or with exported program symbols.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build-release}/bin"
[[ -d "$bin" ]] || { echo "no built tree at $bin" >&2; exit 1; }
fail=0

# Symbols of the standard library and the toolchain, and the type info of
# Qt's classes that a window program's moc code carries (Qt's, not ours).
standard='^(_ZT[IS][0-9]+Q[A-Za-z]|_ZSt|_ZNSt|_ZNKSt|_ZN9__gnu_cxx|_ZNK9__gnu_cxx|_ZTVSt|_ZTISt|_ZTSSt|_ZTVN9__gnu_cxx|_ZGVZN|_ZZNSt|_ZZSt|_ZZN9__gnu_cxx|_ZZNKSt|_edata$|_end$|__bss_start$|_IO_stdin_used$|__asan|__ubsan|__sanitizer|__lsan)'

programs=0
for f in "$bin"/*; do
  [[ -f "$f" && -x "$f" && "$f" != *.so ]] || continue
  programs=$((programs + 1))
  if ! grep -q 'libsentravo_platform\.so' <<<"$(ldd "$f")"; then
    echo "$f does not link libsentravo_platform.so" >&2
    fail=1
  fi
  # Copies of the C library's data a program refers to (stdout@GLIBC...) are
  # the C library's, not ours.
  ours=$(nm -D --defined-only "$f" | awk '{print $3}' | grep -Ev "$standard" | grep -v '@GLIBC_' || true)
  if [[ -n "$ours" ]]; then
    echo "$f exports symbols of its own:" >&2
    echo "$ours" | c++filt | sed 's/^/  /' >&2
    fail=1
  fi
done

declare -A entry_points=(
  [libWireSend.so]="SendTrap"
  [libTrapRelay.so]="SnmpExtensionInit SnmpExtensionQuery SnmpExtensionTrap"
  [libCleanSweep.so]="UninstInitialize UninstUnInitialize"
  [libPulseWatch.so]="CheckForEntityPresence ClearPulseWatch DeleteNode InitPulseWatch Refresh SetNumRetries SetPollInterval UpdateTimeInterval"
)
for lib in "${!entry_points[@]}"; do
  f="$bin/$lib"
  [[ -f "$f" ]] || { echo "$f is missing" >&2; fail=1; continue; }
  grep -q 'libsentravo_platform\.so' <<<"$(ldd "$f")" || { echo "$f does not link libsentravo_platform.so" >&2; fail=1; }
  exported=$(nm -D --defined-only "$f" | awk '{print $3}' | grep -Ev "$standard" | sort | tr '\n' ' ' | sed 's/ $//')
  expected=$(tr ' ' '\n' <<<"${entry_points[$lib]}" | sort | tr '\n' ' ' | sed 's/ $//')
  if [[ "$exported" != "$expected" ]]; then
    echo "$lib exports [$exported], expected [$expected]" >&2
    fail=1
  fi
done

# The receiver sends through libWireSend.so, never a copy of the sender.
if grep -q 'CachedTrapSender' <<<"$(nm -C "$bin/AlertIntake" 2>/dev/null)"; then
  echo "$bin/AlertIntake carries a copy of WireSend's sender instead of linking libWireSend.so" >&2
  fail=1
fi

if git grep -n -E 'WHOLE_ARCHIVE|whole-archive|ENABLE_EXPORTS|-rdynamic|export-dynamic' -- '*CMakeLists.txt' '*.cmake' >&2; then
  echo "whole-archive linking or exported program symbols above" >&2
  fail=1
fi

[[ $fail -eq 0 ]] && echo "linking: $programs programs and ${#entry_points[@]} libraries on the one platform library, no program exports"
exit $fail
