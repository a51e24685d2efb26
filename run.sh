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
