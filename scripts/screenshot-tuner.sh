#!/bin/sh
# Takes the pictures of AlertTuner in docs/images under a virtual X server:
# its four pages and the report of an apply to emulated cards.
#   scripts/screenshot-tuner.sh [BUILD-DIRECTORY]   (default: build)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
nice -n 10 cmake --build "$build" -j2 --target tuner_screenshots cardsim
mkdir -p docs/images
# The X platform's D-Bus library keeps an allocation to the end, which a
# sanitizer build would report as a leak.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} SENTRAVO_BIN="$PWD/$build/bin" xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/tests/tuner_screenshots" docs/images
ls docs/images/alerttuner-*.png
