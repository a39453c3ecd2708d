#!/usr/bin/env bash
# Runs the README's demo (scripts/run) against a build tree without installing or building, and
# checks that the simulated cutter's picture holds the sample design's cut paths.
set -euo pipefail
source_dir=$1
build_dir=$2
out=$build_dir/demo-check/cut-design.svg
log=$build_dir/demo-check/output.txt
mkdir -p "$(dirname "$out")"
rm -f "$out"

"$source_dir/scripts/run" --no-build --build-dir "$build_dir" --out "$out" | tee "$log"

fail() { echo "demo-check: $*" >&2; exit 1; }
grep -qx "cut design written to $(realpath "$out")" "$log" || fail "the demo did not say where the picture is"
grep -q "^summary: 7 job(s), 51 segment(s) cut" "$log" || fail "the summary does not count the sample's jobs and segments"
[ -s "$out" ] || fail "$out was not written"
paths=$(grep -c 'class="cut"' "$out" || true)
[ "$paths" -eq 7 ] || fail "$out holds $paths cut path(s), expected the sample's 7"
# The house's walls (scaled by 20) and the hill's first curve, as the cutter received them.
grep -q '<path d="M 1000 1200 L 2400 1200 L 2400 2200 L 1000 2200 L 1000 1200' "$out" || fail "the walls are missing"
grep -q 'M 200 2200 C 800 2000 1200 2360 2000 2200' "$out" || fail "the hill's curve is missing"
echo "demo-check: passed"
