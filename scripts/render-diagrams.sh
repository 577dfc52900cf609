#!/usr/bin/env bash
# Refreshes the README's diagrams from their Graphviz sources: every
# docs/NAME.dot is drawn as docs/images/NAME.png (the build draws the same
# sources into build/docs/, target docs). Commit a refreshed picture together
# with the change of its source.
#
#   scripts/render-diagrams.sh
set -euo pipefail
cd "$(dirname "$0")/.."
command -v dot >/dev/null || {
  echo "error: Graphviz's dot is missing: scripts/ensure-deps.sh installs it (Debian package graphviz)" >&2
  exit 1
}
for source in docs/*.dot; do
  out=docs/images/$(basename "$source" .dot).png
  dot -Tpng -o "$out" "$source"
  echo "$out"
done
