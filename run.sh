#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the project, installs it under ./out/install and starts
# the desktop console. Without a display it says so and shows the same devices headless instead.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup-debian.sh
scripts/build.sh build-run -DVELMORA_BUILD_TESTS=OFF
prefix="$PWD/out/install"
cmake --install build-run --prefix "$prefix" >/dev/null
echo "Installed into $prefix (programs in $prefix/bin)."

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "Starting uwb_console. No hardware? Pick a simulated device, press" \
        "'Start simulated device', then 'Open'."
    exec "$prefix/bin/uwb_console"
fi

echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set), so uwb_console cannot start."
echo "Headless demonstration against the simulated devices instead:"
echo "--- uwbctl --simulate rtls listen --count 20"
"$prefix/bin/uwbctl" --simulate rtls listen --count 20
echo "--- uwbctl --simulate beacon listen --count 20"
"$prefix/bin/uwbctl" --simulate beacon listen --count 20

echo "--- uwbd: simulated devices published to a local Mosquitto broker, ten messages shown"
broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
demo=$(mktemp -d)
port=18830
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    port=$((port + 1))
done
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n' \
    "$port" >"$demo/mosquitto.conf"
cat >"$demo/uwbd.toml" <<TOML
[mqtt]
host = "127.0.0.1"
port = $port
topic_prefix = "demo"

[[device]]
name = "tracker-1"
kind = "rtls"
simulate = "tracker"

[[device]]
name = "beacon-1"
kind = "beacon"
simulate = "beacon"
TOML
"$broker" -c "$demo/mosquitto.conf" &
broker_pid=$!
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
done
"$prefix/bin/uwbd" --config "$demo/uwbd.toml" 2>"$demo/uwbd.log" &
uwbd_pid=$!
mosquitto_sub -h 127.0.0.1 -p "$port" -t 'demo/#' -v -C 10 -W 20 || true
kill -TERM "$uwbd_pid" && wait "$uwbd_pid" || true
kill -TERM "$broker_pid" && wait "$broker_pid" || true
echo "--- uwbd's log"
cat "$demo/uwbd.log"
rm -rf "$demo"
