#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the tools need.
# Does nothing (and needs no network) when they are all there already.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    libspdlog-dev libfmt-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libboost-dev python3-serial python3-jsonschema
    qtbase5-dev
    libcli11-dev nlohmann-json3-dev
    libmosquitto-dev mosquitto mosquitto-clients libtomlplusplus-dev libsystemd-dev libssl-dev
    openssl
    gnuplot-nox
    clang libclang-rt-14-dev clang-tidy
    xvfb xauth x11-utils imagemagick libx11-dev
    dpkg-dev file lintian
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" </dev/null
