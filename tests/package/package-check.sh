#!/usr/bin/env bash
# Builds the Debian package from an existing build tree with cpack and checks what an installation
# would get: the control fields, every file at its place with its mode, the helper's and the user
# unit's files agreeing with each other, compressed man pages, the maintainer scripts (present,
# executable, harmless where systemd and udevd are absent), no development key, and lintian's
# verdict when lintian is installed.
#
#   tests/package/package-check.sh SOURCE_DIR BUILD_DIR
#
# Exit status 77 (skipped) when cpack or dpkg-deb is missing.
set -uo pipefail

source_dir=$(realpath "$1")
build_dir=$(realpath "$2")

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d /tmp/zerith-package-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
label=$(cache_value ZERITH_HELPER_LABEL)
unload_right=$(cache_value ZERITH_HELPER_RIGHT_UNLOAD)
load_right=$(cache_value ZERITH_HELPER_RIGHT_LOAD)
[ -n "$label" ] || { echo "FAIL: no helper label in $build_dir/CMakeCache.txt"; exit 1; }

echo "== cpack -G DEB"
if ! (cd "$build_dir" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack did not build the package"
  exit 1
fi
debs=("$work"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { cat "$work/cpack.log"; echo "FAIL: expected one .deb, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "built $(basename "$deb")"

echo "== control fields"
field() { dpkg-deb -f "$deb" "$1"; }
changelog_version=$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' "$source_dir/packaging/debian/changelog")
expect_field() {  # name, extended regular expression the whole value must match
  local value
  value=$(field "$1")
  [[ "$value" =~ ^$2$ ]] || fail "control field $1 is '$value', expected /$2/"
}
expect_field Package 'zerith-bridge'
expect_field Version "${changelog_version//./\\.}"
expect_field Architecture "$(dpkg --print-architecture)"
expect_field Maintainer '[^<>]+ <[^@<>]+@[^@<>]+>'
expect_field Section '[a-z]+'
expect_field Priority 'optional'
# Computed by dpkg-shlibdeps from the programs: the C library and the libraries the bridge links.
depends=$(field Depends)
for library in libc6 libudev1 libusb-1.0-0 libcurl4 libtomcrypt1; do
  [[ "$depends" =~ (^|, )$library[[:space:]]*(\(|,|$) ]] || fail "Depends lacks $library: '$depends'"
done
description=$(field Description)
[ "$(printf '%s\n' "$description" | head -n 1 | wc -c)" -gt 10 ] || fail "Description has no synopsis"
[ "$(printf '%s\n' "$description" | wc -l)" -gt 2 ] || fail "Description has no extended text"
[ "$(basename "$deb")" = "zerith-bridge_$(field Version)_$(field Architecture).deb" ] ||
  fail "package file name $(basename "$deb") does not follow name_version_architecture.deb"

echo "== files and modes"
dpkg-deb -c "$deb" >"$work/contents"
# Every entry is root's.
if awk '$2 != "root/root" { found = 1; print "  " $0 } END { exit !found }' "$work/contents"; then
  fail "entries above are not owned by root/root"
fi
expect_entry() {  # mode, path
  local mode=$1 path=$2
  awk -v mode="$mode" -v path="./${path#/}" '$1 == mode && $6 == path { found = 1 } END { exit !found }' \
    "$work/contents" || fail "no $mode entry $path (have: $(awk -v p="./${path#/}" '$6 == p { print $1 }' "$work/contents"))"
}
while read -r mode path; do
  expect_entry "$mode" "$path"
done <<EOF
-rwxr-xr-x /usr/bin/ZerithBridge
-rwxr-xr-x /usr/bin/zerith-client
-rwxr-xr-x /usr/libexec/zerith-bridge/$label
-rw-r--r-- /usr/lib/systemd/system/$label.socket
-rw-r--r-- /usr/lib/systemd/system/$label.service
-rw-r--r-- /usr/lib/systemd/user/zerith-bridge.service
-rw-r--r-- /usr/share/polkit-1/actions/$label.policy
-rw-r--r-- /usr/lib/udev/rules.d/70-zerith-bridge.rules
-rw-r--r-- /usr/share/zerith-bridge/bridge.conf.template
-rw-r--r-- /usr/share/zerith-bridge/helper.conf
-rw-r--r-- /etc/default/zerith-bridge
drwxr-xr-x /etc/zerith-bridge/
-rw-r--r-- /usr/share/man/man1/ZerithBridge.1.gz
-rw-r--r-- /usr/share/man/man1/zerith-client.1.gz
-rw-r--r-- /usr/share/man/man8/ZerithPrivilegedHelper.8.gz
-rw-r--r-- /usr/share/doc/zerith-bridge/copyright
-rw-r--r-- /usr/share/doc/zerith-bridge/changelog.gz
EOF
# Nothing of the development tree: no simulator, test program or settings of config/dev.
if awk '{ print $6 }' "$work/contents" | grep -E -- '-sim$|_tests?$|/bench_|/fuzz_|/config/|\.der$|cipher-keys'; then
  fail "development files above are in the package"
fi
# Deployment settings are the installer's: nothing but the folder under /etc/zerith-bridge.
if awk '$6 ~ /^\.\/etc\/zerith-bridge\/./' "$work/contents" | grep .; then
  fail "the package ships files under /etc/zerith-bridge"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"

echo "== man pages"
for page in man1/ZerithBridge.1 man1/zerith-client.1 man8/ZerithPrivilegedHelper.8; do
  file=$root/usr/share/man/$page.gz
  [ -f "$file" ] || continue
  gzip -t "$file" 2>/dev/null || { fail "$page.gz is not gzip data"; continue; }
  head -c 4 "$file" | od -An -tx1 | grep -q '1f 8b 08 00' || fail "$page.gz carries a name or time stamp (not gzip -n)"
  name=$(basename "$page" | sed 's/\.[0-9]$//')
  # Read whole first: grep -q ends at its first match, and under pipefail the writer it leaves behind
  # would fail the pipeline once a page outgrows the pipe's buffer.
  text=$(zcat "$file")
  grep -q "^\\.TH ${name^^} " <<<"${text//\\/}" || fail "$page.gz does not start a page titled ${name^^}"
  grep -q '@[A-Z_]*@' <<<"$text" && fail "$page.gz has an unfilled @PLACEHOLDER@"
done
gzip -t "$root/usr/share/doc/zerith-bridge/changelog.gz" 2>/dev/null || fail "changelog.gz is not gzip data"

echo "== helper, units, policy and settings agree"
unit_dir=$root/usr/lib/systemd/system
helper_program=/usr/libexec/zerith-bridge/$label
for file in "$unit_dir/$label.socket" "$unit_dir/$label.service" "$root/usr/share/polkit-1/actions/$label.policy" \
            "$root/usr/lib/systemd/user/zerith-bridge.service" "$root/usr/share/zerith-bridge/bridge.conf.template" \
            "$root/usr/share/zerith-bridge/helper.conf" "$root/etc/default/zerith-bridge"; do
  [ -f "$file" ] || continue
  grep -n '@[A-Z_]*@' "$file" && fail "${file#"$root"} has an unfilled @PLACEHOLDER@"
done
exec_start() { sed -n 's/^ExecStart=[-@:+!]*//p' "$1"; }
[ "$(exec_start "$unit_dir/$label.service")" = "$helper_program" ] ||
  fail "the helper's service starts '$(exec_start "$unit_dir/$label.service")', not $helper_program"
grep -qx "ListenStream=/run/$label.socket" "$unit_dir/$label.socket" || fail "the helper's socket is not /run/$label.socket"
helper_settings=$(sed -n 's/^Environment=ZERITH_BRIDGE_SETTINGS=//p' "$unit_dir/$label.service")
[ "$helper_settings" = /usr/share/zerith-bridge/helper.conf ] || fail "the helper's service names settings '$helper_settings'"
setting() { sed -n "s/^$2[[:space:]]*=[[:space:]]*//p" "$1"; }
for conf in "$root/usr/share/zerith-bridge/helper.conf" "$root/usr/share/zerith-bridge/bridge.conf.template"; do
  [ "$(setting "$conf" helper.label)" = "$label" ] || fail "${conf#"$root"}: helper.label is not $label"
  [ "$(setting "$conf" helper.right.unload)" = "$unload_right" ] || fail "${conf#"$root"}: helper.right.unload is not $unload_right"
  [ "$(setting "$conf" helper.right.load)" = "$load_right" ] || fail "${conf#"$root"}: helper.right.load is not $load_right"
done
template=$root/usr/share/zerith-bridge/bridge.conf.template
[ "$(setting "$template" helper.shipped_path)" = "$helper_program" ] || fail "the template's helper.shipped_path is not $helper_program"
[ "$(setting "$template" helper.unit_dir)" = /usr/lib/systemd/system ] || fail "the template's helper.unit_dir is not the package's unit folder"
for right in "$unload_right" "$load_right"; do
  grep -q "<action id=\"$right\">" "$root/usr/share/polkit-1/actions/$label.policy" || fail "the policy has no action $right"
done
# Every setting the bridge requires is documented in the template (set or commented out).
for key in security.rsa_private_key_file security.rsa_public_key_file service.host_text service.namespace \
           service.ca_file cutter.cipher_keys time.scale simulation.enabled simulation.control_socket \
           helper.install_script helper.socket_dir; do
  grep -Eq "^#? ?$key[[:space:]]*=" "$template" || fail "the template does not document $key"
done
user_unit=$root/usr/lib/systemd/user/zerith-bridge.service
[ "$(exec_start "$user_unit")" = '/usr/bin/ZerithBridge 0 ${ZERITH_SERVICE_HOST} ${ZERITH_LINK_PORT} $ZERITH_SERVICE_HTTPS' ] ||
  fail "the user unit starts '$(exec_start "$user_unit")'"
grep -qx 'EnvironmentFile=/etc/default/zerith-bridge' "$user_unit" || fail "the user unit does not read /etc/default/zerith-bridge"
for variable in ZERITH_SERVICE_HOST ZERITH_LINK_PORT ZERITH_SERVICE_HTTPS; do
  grep -q "^$variable=" "$root/etc/default/zerith-bridge" || fail "/etc/default/zerith-bridge does not set $variable"
done
if command -v systemd-analyze >/dev/null; then
  # Directives and section names of the three units (programs are checked above, against the package).
  for unit in "$unit_dir/$label.socket" "$unit_dir/$label.service" "$user_unit"; do
    systemd-analyze verify --man=no "$unit" 2>&1 | grep -E 'Unknown (key|section)|Invalid|Failed to parse' &&
      fail "systemd-analyze finds fault with ${unit#"$root"}"
  done
fi

echo "== no development key"
dev=$source_dir/config/dev
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
while read -r file; do
  file_hex=$(hex "$file")
  for key_file in "$dev"/*.der; do
    [[ "$file_hex" == *"$(hex "$key_file")"* ]] && fail "${file#"$root"} holds $(basename "$key_file") of config/dev"
  done
done < <(find "$root" -type f)
while read -r line; do
  [[ "$line" =~ ^[0-9a-fA-F]{8}\  ]] || continue
  grep -rlF "$line" "$root" && fail "the files above hold a development cut-cipher key"
done <"$dev/cut-cipher-keys.txt"
for value in "$(setting "$dev/bridge.conf" service.host_text)" "$(setting "$dev/bridge.conf" service.namespace)"; do
  grep -F "$value" "$template" && fail "the settings template holds the development value $value"
done

echo "== maintainer scripts"
control=$work/control
dpkg-deb -e "$deb" "$control"
for script in postinst prerm postrm; do
  [ -f "$control/$script" ] || { fail "no $script"; continue; }
  [ -x "$control/$script" ] || fail "$script is not executable"
  head -n 1 "$control/$script" | grep -qx '#!/bin/sh' || fail "$script does not start with #!/bin/sh"
  sh -n "$control/$script" || fail "$script is not valid sh"
done
grep -qx /etc/default/zerith-bridge "$control/conffiles" 2>/dev/null || fail "/etc/default/zerith-bridge is not a conffile"

# The scripts run with a PATH of stubs that record their calls, and /run as each case needs it, in a
# user and mount namespace of their own (nothing on this machine is reloaded).
stubs=$work/stubs
mkdir -p "$stubs/record" "$stubs/failing" "$work/empty-path"
for tool in udevadm systemctl deb-systemd-helper deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$stubs/record/$tool"
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$work" >"$stubs/failing/$tool"
done
chmod +x "$stubs"/record/* "$stubs"/failing/*
namespace_ok=0
unshare --user --map-root-user --mount true 2>/dev/null && namespace_ok=1
run_script() {  # path-folder, running (yes: systemd and udevd run), script, arguments...
  local path=$1 running=$2 script=$3
  shift 3
  rm -f "$work/calls"
  unshare --user --map-root-user --mount /bin/sh -c '
    mount -t tmpfs none /run || exit 90
    if [ "$1" = yes ]; then mkdir -p /run/systemd/system /run/udev; fi
    path=$2
    shift 2
    PATH=$path exec "$@"' sh "$running" "$path" /bin/sh "$control/$script" "$@"
}
calls() { cat "$work/calls" 2>/dev/null; }
if [ "$namespace_ok" -eq 1 ]; then
  # case: path of tools | systemd and udevd running | script and argument | calls that must be made (regex, one per line) | calls that must not be
  while IFS='|' read -r name path running script argument must must_not; do
    run_script "$path" "$running" "$script" $argument
    status=$?
    [ "$status" -eq 0 ] || fail "$name: $script $argument exited $status"
    for expected in $must; do
      calls | grep -Eq "^${expected//+/ }" || fail "$name: $script $argument did not call '${expected//+/ }' (calls: $(calls | tr '\n' ';'))"
    done
    for unexpected in $must_not; do
      calls | grep -Eq "^${unexpected//+/ }" && fail "$name: $script $argument called '${unexpected//+/ }'"
    done
  done <<EOF
no tools, nothing running|$work/empty-path|no|postinst|configure||
no tools, nothing running|$work/empty-path|no|prerm|remove||
no tools, nothing running|$work/empty-path|no|postrm|purge||
container: tools but no systemd or udevd|$stubs/record|no|postinst|configure|deb-systemd-helper+enable+$label.socket|systemctl udevadm deb-systemd-invoke
container: tools but no systemd or udevd|$stubs/record|no|postrm|remove|deb-systemd-helper+mask+$label.socket|systemctl udevadm
desktop: systemd and udevd running|$stubs/record|yes|postinst|configure|udevadm+control+--reload-rules udevadm+trigger systemctl+--system+daemon-reload deb-systemd-helper+enable+$label.socket deb-systemd-invoke+restart+$label.socket|
desktop: systemd and udevd running|$stubs/record|yes|prerm|remove|deb-systemd-invoke+stop+$label.socket|
desktop: systemd and udevd running|$stubs/record|yes|prerm|upgrade||deb-systemd-invoke
desktop: systemd and udevd running|$stubs/record|yes|postrm|remove|systemctl+--system+daemon-reload udevadm+control+--reload-rules deb-systemd-helper+mask|
desktop: systemd and udevd running|$stubs/record|yes|postrm|purge|deb-systemd-helper+purge+$label.socket systemctl+--system+daemon-reload|
every tool failing|$stubs/failing|yes|postinst|configure|udevadm systemctl|
every tool failing|$stubs/failing|yes|prerm|remove|deb-systemd-invoke|
every tool failing|$stubs/failing|yes|postrm|purge|deb-systemd-helper|
EOF
else
  echo "note: no user and mount namespace here; the maintainer scripts are checked only for syntax"
fi

echo "== lintian"
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 --display-info "$deb" >"$work/lintian" 2>&1
  sed 's/^/  /' "$work/lintian"
  grep -q '^E: ' "$work/lintian" && fail "lintian reports errors"
else
  echo "lintian is not installed: not run"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"
