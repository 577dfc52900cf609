#!/usr/bin/env bash
# Runs every fuzz target of a fuzzing build for a set time each, on a working
# copy of its corpus (new inputs stay in the build tree; a crash is written to
# build-fuzz/crashes/ and ends the run with a non-zero exit code).
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
status=0
mkdir -p "$build/crashes"
for fuzzer in "$build"/fuzz/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  work="$build/corpus/$name"
  mkdir -p "$work"
  [[ -d fuzz/corpus/$name ]] && cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
  echo "== $name: $seconds s"
  if ! "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/crashes/$name-" \
      "$work" 2>"$build/$name.log"; then
    echo "   CRASH: see $build/$name.log and $build/crashes/"
    status=1
  fi
  grep -E 'stat::number_of_executed_units|stat::new_units_added' "$build/$name.log" | sed 's/^/   /' || true
done
exit $status
