#!/bin/bash
# The Debian package end to end: built with cpack from the build directory, checked with
# dpkg-deb and lintian, then installed on this machine, upgraded by a package of a higher
# version over a changed Kivo2.conf, removed and purged. Between those steps: the units are
# verified and rated by systemd-analyze (the hub's rating must be MAX_EXPOSURE or better),
# the hub runs as the package's user and serves with the settings it read, and Chronel writes
# its files through the links beside it.
#
# Usage: package_test.sh BUILD_DIR
# Exit 77 (skipped) when not root, when dpkg is missing or when a quilmo package is installed
# already (the test would remove it). Whatever it installs it purges again.
set -u

BUILD_DIR=$(cd "$1" && pwd)
MAX_EXPOSURE=2.0
HUB_USER=_kivo2
PKG=quilmo

failures=0
fail() {
	echo "FAIL: $*"
	failures=$((failures + 1))
}
check() { # check DESCRIPTION COMMAND...
	local what=$1
	shift
	if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
skip() {
	echo "SKIPPED: $*"
	exit 77
}

[ "$(id -u)" -eq 0 ] || skip "the package test installs a package and needs root (run ctest as root on a machine of its own)"
command -v dpkg-deb >/dev/null && command -v cpack >/dev/null || skip "dpkg-deb or cpack is missing"
if dpkg-query -W -f='${Status}' "$PKG" 2>/dev/null | grep -q installed; then
	skip "a $PKG package is installed on this machine; the test would remove it"
fi
command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps installs it)"

work=$(mktemp -d)
installed=0
hub_pid=""
chronel_pid=""
cleanup() {
	[ -n "$hub_pid" ] && kill "$hub_pid" 2>/dev/null
	[ -n "$chronel_pid" ] && kill "$chronel_pid" 2>/dev/null
	wait 2>/dev/null
	if [ "$installed" = 1 ]; then dpkg -P "$PKG" >/dev/null 2>&1; fi
	rm -rf "$work"
}
trap cleanup EXIT

# A TCP port on the loopback address on which nothing listens (and that differs from $1).
free_port() {
	local port
	while :; do
		port=$((20000 + RANDOM % 30000))
		[ "$port" != "${1:-}" ] || continue
		(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
	done
	echo "$port"
}

# --- build and inspect -----------------------------------------------------------------
if ! (cd "$BUILD_DIR" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
	cat "$work/cpack.log"
	fail "cpack builds the package"
	exit 1
fi
deb=$(ls "$work"/out/quilmo_*_amd64.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { fail "cpack makes quilmo_<version>_amd64.deb"; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
echo "package: $(basename "$deb") ($version)"

info=$(dpkg-deb --info "$deb")
contents=$(dpkg-deb --contents "$deb")
has_info() { grep -qE "$1" <<<"$info"; }
has_entry() { grep -qE "$1" <<<"$contents"; }
check "file name carries the version" test "$(basename "$deb")" = "quilmo_${version}_amd64.deb"
check "depends on adduser" has_info '^ Depends:.*adduser'
check "depends on libzbar0 (the scan tool's second barcode reader)" has_info '^ Depends:.*libzbar0'
check "depends on libsane1 (Scanvo loads it when it runs)" has_info '^ Depends:.*libsane1'
check "recommends qt6-translations-l10n (Konfan's Qt dialogs in German)" has_info '^ Recommends:.*qt6-translations-l10n'
check "maintainer scripts" has_info '^ +[0-9]+ bytes, +[0-9]+ lines +\* +postinst'
check "Kivo2.conf is a conffile" grep -qx /etc/quilmo/Kivo2.conf <(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)
check "Chronel.conf is a conffile" grep -qx /etc/quilmo/Chronel.conf <(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)
for program in Kivo2Service Chronel Scanvo Konfan libSetlix.so libScanvoWindow.so; do
	check "$program in /usr/lib/quilmo" has_entry "^-rw[-x]r-.r-. root/root .* \./usr/lib/quilmo/$program\$"
done
check "Kivo2.conf beside the hub links to /etc" has_entry '\./usr/lib/quilmo/Kivo2\.conf -> /etc/quilmo/Kivo2\.conf$'
check "Kivo2.conf shipped without a password" bash -c "dpkg-deb --fsys-tarfile '$deb' | tar -xOf - ./etc/quilmo/Kivo2.conf | grep -qx 'password='"
check "hub unit" has_entry '\./lib/systemd/system/Kivo2\.service$'
check "Chronel unit" has_entry '\./lib/systemd/system/QuilmoCronjob\.service$'
for program in Kivo2Service Chronel Scanvo Konfan; do
	check "$program on the PATH" has_entry "\./usr/bin/$program -> \.\./lib/quilmo/$program\$"
	check "$program has a manual page" has_entry "\./usr/share/man/man1/$program\.1\.gz\$"
done
check "Konfan's desktop entry" has_entry '\./usr/share/applications/quilmo-konfan\.desktop$'
check "Konfan's icon" has_entry '\./usr/share/icons/hicolor/scalable/apps/quilmo-konfan\.svg$'
if command -v desktop-file-validate >/dev/null; then
	dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/applications/quilmo-konfan.desktop >"$work/quilmo-konfan.desktop"
	check "desktop-file-validate passes Konfan's desktop entry" desktop-file-validate "$work/quilmo-konfan.desktop"
else
	fail "desktop-file-validate is missing (scripts/install-deps installs desktop-file-utils)"
fi
check "no test or benchmark in the package" bash -c '! grep -qE "_test|bench|agent-sim" <<<"$1"' _ "$contents"

if command -v lintian >/dev/null; then
	# Errors fail the test; warnings are shown.
	lintian_out=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1)
	lintian_rc=$?
	[ -n "$lintian_out" ] && echo "$lintian_out"
	check "lintian reports no error" test "$lintian_rc" -eq 0
fi

# --- install ---------------------------------------------------------------------------
installed=1
if ! dpkg -i "$deb" >"$work/install.log" 2>&1; then
	cat "$work/install.log"
	fail "dpkg -i installs the package"
	exit 1
fi
echo "ok: installed"
check "the hub's user exists" bash -c "getent passwd $HUB_USER >/dev/null"
check "Kivo2.conf: root, the hub's group, 0640" test "$(stat -c '%U:%G %a' /etc/quilmo/Kivo2.conf)" = "root:$HUB_USER 640"
check "hub unit enabled" test -L /etc/systemd/system/multi-user.target.wants/Kivo2.service
check "Chronel unit enabled" test -L /etc/systemd/system/multi-user.target.wants/QuilmoCronjob.service
for program in Kivo2Service Chronel Scanvo Konfan; do
	check "$program starts by its name" sh -c "[ \"\$(command -v $program)\" = /usr/bin/$program ] && $program --version | grep -q '^$program '"
done
Kivo2Service /CHECK >"$work/hub-check.txt" 2>&1
hub_check_rc=$?
check "Kivo2Service /CHECK passes on the installed Kivo2.conf" test "$hub_check_rc" -eq 0
check "Kivo2Service /CHECK names the file to edit" grep -qx "Einstellungen aus /etc/quilmo/Kivo2.conf:" "$work/hub-check.txt"
[ "$hub_check_rc" -eq 0 ] || cat "$work/hub-check.txt"

# --- systemd-analyze -------------------------------------------------------------------
if command -v systemd-analyze >/dev/null; then
	check "systemd-analyze verify" systemd-analyze verify /lib/systemd/system/Kivo2.service /lib/systemd/system/QuilmoCronjob.service
	rating() { systemd-analyze security --offline=true "$1" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p'; }
	hub_rating=$(rating /lib/systemd/system/Kivo2.service)
	chronel_rating=$(rating /lib/systemd/system/QuilmoCronjob.service)
	echo "systemd-analyze security: Kivo2.service ${hub_rating:-?}, QuilmoCronjob.service ${chronel_rating:-?}"
	check "hub unit rated $MAX_EXPOSURE or better" awk -v r="$hub_rating" -v m="$MAX_EXPOSURE" 'BEGIN { exit !(r != "" && r + 0 <= m + 0) }'
	check "hub unit runs as $HUB_USER" grep -qx "User=$HUB_USER" /lib/systemd/system/Kivo2.service
else
	fail "systemd-analyze is missing"
fi

# --- the hub as its user ---------------------------------------------------------------
http_port=$(free_port)
agent_port=$(free_port "$http_port")
# The first line of a key counts: the test's ports go first. This also is the change to
# Kivo2.conf that the upgrade must keep.
conf_change="httpport=$http_port"
{ printf '%s\r\ntcpport=%s\r\n' "$conf_change" "$agent_port"; cat /etc/quilmo/Kivo2.conf; } >"$work/Kivo2.conf"
cat "$work/Kivo2.conf" >/etc/quilmo/Kivo2.conf # in place: owner and mode stay
setpriv --reuid="$HUB_USER" --regid="$HUB_USER" --clear-groups --no-new-privs \
	--inh-caps=-all --bounding-set=-all /usr/lib/quilmo/Kivo2Service >"$work/hub.log" 2>&1 &
hub_pid=$!
served=""
for _ in $(seq 50); do
	served=$(curl -s --max-time 2 "http://127.0.0.1:$http_port/" 2>/dev/null) && [ -n "$served" ] && break
	served=""
	sleep 0.2
done
check "the hub as $HUB_USER serves on the httpport of Kivo2.conf" test -n "$served"
check "the hub runs as $HUB_USER" test "$(ps -o user= -p "$hub_pid" 2>/dev/null | tr -d ' ')" = "$HUB_USER"
kill "$hub_pid" 2>/dev/null
wait "$hub_pid" 2>/dev/null
hub_pid=""
check "the hub wrote nothing beside it" test "$(find /usr/lib/quilmo -mindepth 1 -not -type l -printf '%f ' | tr ' ' '\n' | sort | xargs)" = "Chronel Kivo2Service Konfan Scanvo libScanvoWindow.so libSetlix.so"
[ -n "$served" ] || cat "$work/hub.log"

# --- Chronel writes through its links --------------------------------------------------
/usr/lib/quilmo/Chronel >"$work/chronel.log" 2>&1 &
chronel_pid=$!
for _ in $(seq 50); do
	[ -f /var/lib/quilmo/HowToStart.txt ] && [ -f /etc/quilmo/schedule.conf ] && break
	sleep 0.2
done
kill "$chronel_pid" 2>/dev/null
wait "$chronel_pid" 2>/dev/null
chronel_pid=""
check "Chronel's schedule in /etc/quilmo" test -f /etc/quilmo/schedule.conf
check "Chronel's help file in /var/lib/quilmo" test -f /var/lib/quilmo/HowToStart.txt
check "Chronel's links stay links" test -L /usr/lib/quilmo/HowToStart.txt -a -L /usr/lib/quilmo/schedule.conf
check "Chronel's help file names its unit" grep -q "^systemctl start QuilmoCronjob" /var/lib/quilmo/HowToStart.txt
check "Chronel /CHECK passes on the schedule it wrote" \
	sh -c '/usr/lib/quilmo/Chronel /CHECK >"$1" || { cat "$1"; false; }' _ "$work/chronel-check.txt"

# --- upgrade over the changed Kivo2.conf -----------------------------------------------
higher="${version}+1"
mkdir -p "$work/next"
dpkg-deb -R "$deb" "$work/next/root"
sed -i "s/^Version: .*/Version: $higher/" "$work/next/root/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next/root" "$work/next/quilmo_${higher}_amd64.deb" >/dev/null
if dpkg -i "$work/next/quilmo_${higher}_amd64.deb" >"$work/upgrade.log" 2>&1; then
	echo "ok: upgraded to $higher"
else
	cat "$work/upgrade.log"
	fail "dpkg -i upgrades to $higher"
fi
check "upgrade installed $higher" test "$(dpkg-query -W -f='${Version}' "$PKG")" = "$higher"
check "upgrade kept the changed Kivo2.conf" grep -qx "$conf_change"$'\r' /etc/quilmo/Kivo2.conf
check "upgrade kept Kivo2.conf's owner and mode" test "$(stat -c '%U:%G %a' /etc/quilmo/Kivo2.conf)" = "root:$HUB_USER 640"
check "upgrade kept Chronel's schedule" test -f /etc/quilmo/schedule.conf

# --- remove, purge ---------------------------------------------------------------------
dpkg -r "$PKG" >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r"; }
check "remove takes the programs" test ! -e /usr/lib/quilmo/Kivo2Service
check "remove takes the units" test ! -e /lib/systemd/system/Kivo2.service
check "remove leaves Kivo2.conf" grep -qx "$conf_change"$'\r' /etc/quilmo/Kivo2.conf
dpkg -P "$PKG" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg -P"; }
installed=0
check "purge takes /etc/quilmo" test ! -e /etc/quilmo
check "purge takes /var/lib/quilmo and /var/log/quilmo" test ! -e /var/lib/quilmo -a ! -e /var/log/quilmo
check "purge takes /usr/lib/quilmo" test ! -e /usr/lib/quilmo
check "purge takes the units' masks" test ! -e /etc/systemd/system/Kivo2.service -a ! -e /etc/systemd/system/QuilmoCronjob.service
check "purge takes the units' links" test ! -e /etc/systemd/system/multi-user.target.wants/Kivo2.service -a ! -e /etc/systemd/system/multi-user.target.wants/QuilmoCronjob.service
check "purge leaves no package state" bash -c '! dpkg-query -W -f="\${Status}" quilmo 2>/dev/null | grep -q .'

echo "package test: $failures failed"
[ "$failures" -eq 0 ]
