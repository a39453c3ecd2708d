#!/usr/bin/env bash
# Runs the README's demo (scripts/run) against a build tree without installing or building, and
# checks that the simulated cutter's picture holds the sample design's cut paths.
set -euo pipefail
source_dir=$1
build_dir=$2

# The demo's bridge ends every other process named like it that it sees: run it, and everything the
# demo starts, in a private PID namespace, so that it never reaches a bridge outside. Skipped (77)
# where no such namespace can be made. With ip(8) at hand the demo also gets a loopback of its own,
# so that its fixed port cannot meet another run's.
namespace=(unshare --user --map-root-user --pid --fork --mount-proc --kill-child)
if [ -z "${ZERITH_DEMO_CHECK_IN_NAMESPACE:-}" ]; then
  if ! "${namespace[@]}" true 2>/dev/null; then
    echo "demo-check: skipped: a private PID namespace cannot be made here (unshare --user --pid)"
    exit 77
  fi
  if command -v ip >/dev/null && "${namespace[@]}" --net ip link set lo up 2>/dev/null; then
    ZERITH_DEMO_CHECK_IN_NAMESPACE=net exec "${namespace[@]}" --net "$0" "$@"
  fi
  ZERITH_DEMO_CHECK_IN_NAMESPACE=pid exec "${namespace[@]}" "$0" "$@"
fi
if [ "$ZERITH_DEMO_CHECK_IN_NAMESPACE" = net ]; then
  ip link set lo up
fi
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
