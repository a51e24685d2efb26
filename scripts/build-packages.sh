#!/usr/bin/env bash
# Builds the Debian packages (libvelmora1, libvelmora-dev, velmora-tools, and uwbd when the tree
# has it) in a fresh build tree, with Debian's compiler and linker flags, and copies them into a
# folder:   scripts/build-packages.sh [BUILD_DIR [OUT_DIR]]   (build-packages, out/packages)
# Install them with apt: sudo apt install ./out/packages/*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-packages}
out=${2:-out/packages}

for tool in dpkg-buildflags dpkg-shlibdeps; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "build-packages: $tool is missing; run scripts/setup-debian.sh" >&2
        exit 1
    fi
done

rm -rf "$dir"
# Hardened the way Debian builds its own packages; the prefix map keeps this folder's path out
# of what the compiler writes.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
scripts/build.sh "$dir" -DVELMORA_PACKAGING=ON -DCMAKE_BUILD_TYPE=None \
    -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_EXAMPLES=OFF \
    -DVELMORA_BUILD_BENCH=OFF -DVELMORA_BUILD_FUZZ=OFF \
    "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
    "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags"
(cd "$dir" && cpack -G DEB -B "$PWD/cpack" >cpack.log) || {
    cat "$dir/cpack.log" >&2
    exit 1
}

mkdir -p "$out"
rm -f "$out"/*.deb
cp "$dir"/cpack/*.deb "$out"/
ls -1 "$out"/*.deb
