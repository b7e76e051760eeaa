#!/bin/sh
# Every symbol libnv-runtime.so exports is declared in a public header, and none is C++.
# usage: exports_check.sh <library> <public header folder>
set -eu
lib=$1
headers=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nm -D --defined-only "$lib" | awk '{print $3}' | sort -u >"$work/exported"
grep -ohw '[A-Za-z_][A-Za-z0-9_]*' "$headers"/*.h | sort -u >"$work/declared"
[ -s "$work/exported" ] || { echo "no exported symbols in $lib"; exit 1; }
status=0
if grep '^_Z' "$work/exported"; then echo "C++ symbols exported (above)"; status=1; fi
comm -23 "$work/exported" "$work/declared" | grep -v '^_Z' >"$work/undeclared" || true
if [ -s "$work/undeclared" ]; then cat "$work/undeclared"; echo "exported but not declared in $headers (above)"; status=1; fi
echo "$(wc -l <"$work/exported") exported symbols checked"
exit $status
