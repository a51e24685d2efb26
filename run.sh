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
if [ -x "$prefix/bin/uwbctl" ]; then
    echo "--- uwbctl --simulate rtls listen --count 20"
    "$prefix/bin/uwbctl" --simulate rtls listen --count 20
    echo "--- uwbctl --simulate beacon listen --count 20"
    "$prefix/bin/uwbctl" --simulate beacon listen --count 20
    exit 0
fi

# Without uwbctl: a simulated tracker with its stream on, and its first 20 lines read raw.
coproc devsim { exec "$prefix/bin/uwb_devsim" rtls --role tracker --stream; }
trap 'kill "$devsim_PID" 2>/dev/null || true' EXIT
read -r device <&"${devsim[0]}"
echo "--- the first 20 lines of a simulated tracker on $device"
stty -F "$device" raw -echo 115200
timeout 10 head -n 20 <"$device"
