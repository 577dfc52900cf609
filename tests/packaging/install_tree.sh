#!/bin/sh
# Installs the build this test runs in under DIR/usr, as `make install` does:
#   install_tree.sh CMAKE BUILD-DIR DIR
# DIR is made anew; the packaging tests take the installed tree from there.
set -eu
cmake=$1 build=$2 dir=$3
rm -rf "$dir"
mkdir -p "$dir"
"$cmake" --install "$build" --prefix "$dir/usr" >"$dir/install.log" 2>&1 || {
  cat "$dir/install.log" >&2
  exit 1
}
