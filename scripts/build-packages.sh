#!/usr/bin/env bash
# Builds the Debian packages (libvelmora1, libvelmora-dev, velmora-tools, and uwbd when the tree
# has it) in a fresh build tree and copies them into a folder:
#   scripts/build-packages.sh [BUILD_DIR [OUT_DIR]]   (build-packages, out/packages)
# Install them with apt: sudo apt install ./out/packages/*.deb
# The code is compiled with Debian's hardening flags. VELMORA_PACKAGE_FLAGS=project compiles it
# with the project's own flags instead (those of scripts/build.sh), so that a machine that has just
# built the project takes every object from the compiler cache; the CI does that to stay quick.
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
# of what the compiler writes. Linker flags do not change the objects, so they apply to both.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
ldflags=$(dpkg-buildflags --get LDFLAGS)
flags=("-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags")
case "${VELMORA_PACKAGE_FLAGS:-debian}" in
debian)
    flags+=(-DCMAKE_BUILD_TYPE=None
        "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)")
    ;;
project)
    # As the CI's plain build has it, or no object would come from the cache.
    flags+=(-DVELMORA_WARNINGS_AS_ERRORS=ON)
    ;;
*)
    echo "build-packages: VELMORA_PACKAGE_FLAGS is 'debian' or 'project'" >&2
    exit 2
    ;;
esac
scripts/build.sh "$dir" -DVELMORA_PACKAGING=ON -DVELMORA_BUILD_TESTS=OFF \
    -DVELMORA_BUILD_EXAMPLES=OFF -DVELMORA_BUILD_BENCH=OFF -DVELMORA_BUILD_FUZZ=OFF "${flags[@]}"
(cd "$dir" && cpack -G DEB -B "$PWD/cpack" >cpack.log) || {
    cat "$dir/cpack.log" >&2
    exit 1
}

mkdir -p "$out"
rm -f "$out"/*.deb
cp "$dir"/cpack/*.deb "$out"/
ls -1 "$out"/*.deb
