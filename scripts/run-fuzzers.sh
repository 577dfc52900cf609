#!/usr/bin/env bash
# Runs every fuzz target of a fuzzing build on a working copy of its corpus
# (new inputs stay in the build tree; a crash is written to build-fuzz/crashes/
# and ends the run with a non-zero exit code).
#
#   run-fuzzers.sh BUILD SECONDS [NAME...]
#
# Each target runs SECONDS, or, with FUZZ_RUNS set, that many executions
# (a campaign: FUZZ_RUNS=10000000). FUZZ_MAX_LEN caps the input size
# (libFuzzer's own default when unset). NAMEs pick targets; all by default.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : $# ))
status=0
mkdir -p "$build/crashes"
targets=()
if (( $# )); then
  for name in "$@"; do targets+=("$build/fuzz/${name}_fuzzer"); done
else
  targets=("$build"/fuzz/*_fuzzer)
fi
for fuzzer in "${targets[@]}"; do
  name=$(basename "$fuzzer" _fuzzer)
  [[ -x $fuzzer ]] || { echo "no fuzz target $fuzzer" >&2; exit 2; }
  work="$build/corpus/$name"
  mkdir -p "$work"
  [[ -d fuzz/corpus/$name ]] && cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
  limit=(-max_total_time="$seconds")
  [[ -n ${FUZZ_RUNS:-} ]] && limit=(-runs="$FUZZ_RUNS")
  [[ -n ${FUZZ_MAX_LEN:-} ]] && limit+=(-max_len="$FUZZ_MAX_LEN")
  echo "== $name: ${limit[*]}"
  if ! "$fuzzer" "${limit[@]}" -print_final_stats=1 -artifact_prefix="$build/crashes/$name-" \
      "$work" 2>"$build/$name.log"; then
    echo "   CRASH: see $build/$name.log and $build/crashes/"
    status=1
  fi
  grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added' "$build/$name.log" | sed 's/^/   /' || true
done
exit $status
