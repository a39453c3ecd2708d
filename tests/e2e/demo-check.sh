#!/usr/bin/env bash
# Runs the README's demo (scripts/run) against a build tree without installing or building, and
# checks its summary table (every machine announced and its step done, the file round trips
# compared equal) and that every cutter's picture holds the sample design's cut paths.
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
out=$build_dir/demo-check
log=$out/console.txt
mkdir -p "$out"
rm -f "$out"/*.svg

status=0
"$source_dir/scripts/run" --no-build --build-dir "$build_dir" --out "$out" | tee "$log" || status=$?
fail() { echo "demo-check: $*" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "the demo ended with status $status"

# One row per machine: announced, and its step done.
while IFS='|' read -r machine done; do
  grep -Eq "^$machine +[0-9]+ +yes +$done.* ok\$" "$log" || fail "no row where the $machine was announced and did: $done"
done <<'ROWS'
serial cutter +USB serial \(FTDI\)|cut 7 jobs
second-generation cutter +USB serial|cut 7 jobs
print-and-cut machine +USB serial|cut 7 jobs
print-and-cut machine +Wi-Fi 127\.0\.0\.[0-9]+|cut 7 jobs
handheld designer +USB CDC|put and got [0-9]+ bytes as design-cdc\.svg, compared equal
handheld designer +USB HID|put and got [0-9]+ bytes as design-over-hid\.svg, compared equal
print-and-cut machine +USB HID|put and got [0-9]+ bytes as design-hid\.svg, compared equal
ROWS
grep -q "^summary: 7 of 7 machines announced, 4 of 4 cutters cut the sample design, 3 of 3 file round trips compared equal: all done$" "$log" ||
  fail "the summary does not count every machine, cut and round trip"

# Every cutter's picture is where the demo says, and holds the sample's seven outlines as that
# cutter received them: the house's walls (scaled by 20) and the hill's first curve, in the
# picture's units (the print-and-cut machine's record keeps thousandths).
while IFS='|' read -r picture walls hill; do
  grep -q " $out/$picture\$" "$log" || fail "the demo did not say where $picture is"
  [ -s "$out/$picture" ] || fail "$picture was not written"
  paths=$(grep -c 'class="cut"' "$out/$picture" || true)
  [ "$paths" -eq 7 ] || fail "$picture holds $paths cut path(s), expected the sample's 7"
  grep -q "<path d=\"$walls" "$out/$picture" || fail "the walls are missing from $picture"
  grep -q "$hill" "$out/$picture" || fail "the hill's curve is missing from $picture"
done <<'PICTURES'
serial-cutter.svg|M 1000 1200 L 2400 1200 L 2400 2200 L 1000 2200 L 1000 1200|M 200 2200 C 800 2000 1200 2360 2000 2200
second-generation-cutter.svg|M 1000 1200 L 2400 1200 L 2400 2200 L 1000 2200 L 1000 1200|M 200 2200 C 800 2000 1200 2360 2000 2200
print-and-cut-serial.svg|M 1000000 1200000 L 2400000 1200000 L 2400000 2200000 L 1000000 2200000 L 1000000 1200000|C 800000 2000000 1200000 2360000 2000000 2200000
print-and-cut-wifi.svg|M 1000000 1200000 L 2400000 1200000 L 2400000 2200000 L 1000000 2200000 L 1000000 1200000|C 800000 2000000 1200000 2360000 2000000 2200000
PICTURES
echo "demo-check: passed"
