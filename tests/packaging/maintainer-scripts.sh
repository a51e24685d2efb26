#!/usr/bin/env bash
# Runs uwbd's maintainer scripts the way dpkg calls them, against stand-ins of the system commands
# they use (adduser, deb-systemd-helper, systemctl, udevadm...), which only record their calls:
#   tests/packaging/maintainer-scripts.sh CONTROL_DIR   (the package's control area, dpkg-deb -e)
# DPKG_ROOT points the scripts at a scratch root, where a case makes /run/systemd/system,
# /run/udev or the configuration file exist. Nothing on this machine changes.
set -euo pipefail
control=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

stubs=$scratch/bin
mkdir -p "$stubs"
cat >"$stubs/stub" <<'STUB'
#!/bin/sh
# Records the call; answers what the case asks for.
echo "$(basename "$0") $*" >>"$STUB_LOG"
case "$(basename "$0") $*" in
"getent passwd uwbd") [ "$STUB_USER_EXISTS" = yes ] && echo "uwbd:x:999:999::/nonexistent:/usr/sbin/nologin" && exit 0; exit 2 ;;
"deb-systemd-helper --quiet was-enabled uwbd.service") [ "$STUB_WAS_ENABLED" = yes ] ;;
esac
STUB
chmod +x "$stubs/stub"
for command in getent adduser addgroup deluser delgroup useradd userdel usermod \
    deb-systemd-helper deb-systemd-invoke systemctl udevadm; do
    ln -s stub "$stubs/$command"
done

# run_case NAME "SCRIPT ARGUMENTS" SETTINGS EXPECTED_CALLS
#   SETTINGS: words among systemd (it runs), udev (it runs), config (uwbd.toml exists),
#   user (uwbd exists), disabled (the administrator disabled the unit).
run_case() {
    local name=$1 call=$2 settings=" $3 " expected=$4 root=$scratch/root log=$scratch/log
    rm -rf "$root" "$log"
    mkdir -p "$root"
    touch "$log"
    [[ $settings == *" systemd "* ]] && mkdir -p "$root/run/systemd/system"
    [[ $settings == *" udev "* ]] && mkdir -p "$root/run/udev"
    [[ $settings == *" config "* ]] && mkdir -p "$root/etc/uwbd" && touch "$root/etc/uwbd/uwbd.toml"
    local user=no enabled=yes
    [[ $settings == *" user "* ]] && user=yes
    [[ $settings == *" disabled "* ]] && enabled=no
    local status=0
    # shellcheck disable=SC2086  # the call is a script name and its arguments
    env PATH="$stubs:/usr/bin:/bin" DPKG_ROOT="$root" STUB_LOG="$log" STUB_USER_EXISTS=$user \
        STUB_WAS_ENABLED=$enabled "$control"/$call >"$scratch/out" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAIL $name: $call exited with $status: $(cat "$scratch/out")" >&2
        failures=$((failures + 1))
    elif ! diff -u <(echo -n "$expected") "$log" >"$scratch/diff"; then
        echo "FAIL $name: calls differ (- expected, + made)" >&2
        cat "$scratch/diff" >&2
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

create_user='getent passwd uwbd
adduser --quiet --system --group --no-create-home --home /nonexistent uwbd
adduser --quiet uwbd dialout
'
enable='deb-systemd-helper unmask uwbd.service
deb-systemd-helper --quiet was-enabled uwbd.service
deb-systemd-helper enable uwbd.service
'

run_case "first installation: user created, in dialout; unit enabled, not started" \
    "postinst configure" "" \
    "$create_user$enable"
run_case "first installation under systemd, no configuration: reloaded, not started" \
    "postinst configure" "systemd udev" \
    "${create_user}udevadm control --reload-rules
udevadm trigger --subsystem-match=tty --action=change
${enable}systemctl --system daemon-reload
"
run_case "upgrade with a configuration: user kept, running service restarted" \
    "postinst configure 1.5.2" "systemd config user" \
    "getent passwd uwbd
adduser --quiet uwbd dialout
${enable}systemctl --system daemon-reload
deb-systemd-invoke restart uwbd.service
"
run_case "upgrade after the administrator disabled the unit: it stays disabled" \
    "postinst configure 1.5.2" "user disabled" \
    "getent passwd uwbd
adduser --quiet uwbd dialout
deb-systemd-helper unmask uwbd.service
deb-systemd-helper --quiet was-enabled uwbd.service
deb-systemd-helper update-state uwbd.service
"
run_case "removal under systemd: the service stops first" \
    "prerm remove" "systemd config" \
    "deb-systemd-invoke stop uwbd.service
"
run_case "removal: the unit is masked while its configuration is left; the user stays" \
    "postrm remove" "systemd" \
    "systemctl --system daemon-reload
deb-systemd-helper mask uwbd.service
"
run_case "purge: the unit's state goes; the user stays" \
    "postrm purge" "" \
    "deb-systemd-helper purge uwbd.service
deb-systemd-helper unmask uwbd.service
"
run_case "upgrade: the old package's postrm does nothing" "postrm upgrade 1.5.3" "systemd" ""

# dpkg never calls a script with an argument it does not know; if it did, the script must say so.
if env PATH="$stubs:/usr/bin:/bin" STUB_LOG=/dev/null "$control/postinst" bogus 2>/dev/null; then
    echo "FAIL postinst accepted an unknown argument" >&2
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures maintainer script case(s) failed" >&2
    exit 1
fi
