#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the project, installs it under ./out/install and
# shows what was installed.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup-debian.sh
scripts/build.sh build -DVELMORA_BUILD_TESTS=OFF
prefix="$PWD/out/install"
cmake --install build --prefix "$prefix" >/dev/null
echo "Installed into $prefix:"
(cd "$prefix" && find . -type f -o -type l | sort)
