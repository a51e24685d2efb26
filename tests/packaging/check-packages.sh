#!/usr/bin/env bash
# Checks the Debian packages that scripts/build-packages.sh made, without installing them:
#   tests/packaging/check-packages.sh PACKAGE_DIR [WORK_DIR]
# - each package's metadata (dpkg-deb --info): name, version, the dependencies between our
#   packages and those dpkg-shlibdeps found;
# - each package's contents (dpkg-deb --contents): only the files it is for, under /usr (and /etc,
#   /lib for the service), no test programs, no internal headers, no path of the build machine;
# - unpacked together into a temporary root: every public header compiles alone, the outside
#   consumer of tests/install builds and runs against the root with find_package(velmora) and with
#   pkg-config, and the programs start from it;
# - the service's maintainer scripts (tests/packaging/maintainer-scripts.sh);
# - lintian, when it is installed: no errors; what else it says is printed.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
packages=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)  # absolute: the consumer build resolves paths from elsewhere
version=1.5.3
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

deb_of() {
    echo "$packages/${1}_${version}_${arch}.deb"
}

field() {  # field PACKAGE NAME
    dpkg-deb --field "$(deb_of "$1")" "$2"
}

# Files (not folders) of a package, as absolute paths.
files_of() {
    dpkg-deb --contents "$(deb_of "$1")" | awk '$1 !~ /^d/ { print substr($6, 2) }'
}

expect_depends() {  # expect_depends PACKAGE PATTERN...: each pattern matches one dependency
    local package=$1 depends pattern
    shift
    depends=$(field "$package" Depends | tr ',' '\n' | sed 's/^ *//')
    for pattern in "$@"; do
        grep -Eqx "$pattern" <<<"$depends" ||
            fail "$package: no dependency like '$pattern' in: $(field "$package" Depends)"
    done
}

expect_only() {  # expect_only PACKAGE REGEX: every file of the package matches REGEX
    local stray
    stray=$(files_of "$1" | grep -Ev "$2" || true)
    [ -z "$stray" ] || fail "$1: files that do not belong there:"$'\n'"$stray"
}

expect_file() {  # expect_file PACKAGE PATH...
    local package=$1 path list
    shift
    list=$(files_of "$package")
    for path in "$@"; do
        grep -Fqx "$path" <<<"$list" || fail "$package: $path is missing"
    done
}

names=(libvelmora1 libvelmora-dev velmora-tools)
[ -e "$(deb_of uwbd)" ] && names+=(uwbd)
for name in "${names[@]}"; do
    [ -e "$(deb_of "$name")" ] || { fail "no package $(deb_of "$name")"; continue; }
    echo "=== dpkg-deb --info $(basename "$(deb_of "$name")")"
    dpkg-deb --info "$(deb_of "$name")"
    [ "$(field "$name" Package)" = "$name" ] || fail "$name: wrong Package field"
    [ "$(field "$name" Version)" = "$version" ] || fail "$name: version is not $version"
    [ "$(field "$name" Architecture)" = "$arch" ] || fail "$name: architecture is not $arch"
    doc=/usr/share/doc/$name
    expect_file "$name" "$doc/copyright" "$doc/changelog.gz"
done
[ "$failures" -eq 0 ] || exit 1
for deb in "$packages"/*.deb; do
    [[ " ${names[*]} " == *" $(dpkg-deb --field "$deb" Package) "* ]] ||
        fail "$(basename "$deb") should not exist (an install rule without a component?)"
done

echo "=== metadata and contents"
libraries=(logger portlink anchornet tandry)
doc='^/usr/share/doc/'
expect_depends libvelmora1 'libc6 \(>= [^)]+\)' 'libspdlog1[.0-9a-z-]*( \(>= [^)]+\))?' 'libstdc\+\+6 \(>= [^)]+\)'
expect_only libvelmora1 "^/$libdir/lib($(IFS='|'; echo "${libraries[*]}"))\.so\.$version\$|$doc"
for library in "${libraries[@]}"; do
    expect_file libvelmora1 "/$libdir/lib$library.so.$version"
    expect_file libvelmora-dev "/$libdir/lib$library.so" "/$libdir/pkgconfig/velmora-$library.pc"
done
dpkg-deb --ctrl-tarfile "$(deb_of libvelmora1)" | tar -xO ./shlibs >"$work.shlibs" 2>/dev/null ||
    fail "libvelmora1: no shlibs file"
for library in "${libraries[@]}"; do
    grep -qx "lib$library $version libvelmora1 (>= $version)" "$work.shlibs" ||
        fail "libvelmora1: shlibs does not name lib$library"
done
rm -f "$work.shlibs"
[ "$(dpkg-deb --ctrl-tarfile "$(deb_of libvelmora1)" | tar -xO ./triggers)" = "activate-noawait ldconfig" ] ||
    fail "libvelmora1: no ldconfig trigger"

expect_depends libvelmora-dev "libvelmora1 \(= $version\)" 'libspdlog-dev'
expect_only libvelmora-dev "^/usr/include/[a-z]+/[A-Za-z0-9_]+\.h\$|^/$libdir/lib[a-z]+\.so\$|^/$libdir/pkgconfig/velmora-[a-z]+\.pc\$|^/$libdir/cmake/velmora/velmora[A-Za-z-]*\.cmake\$|$doc"
expect_file libvelmora-dev /usr/include/portlink/ISerial.h /usr/include/portlink/Serial.h \
    /usr/include/crc/crc8.h "/$libdir/cmake/velmora/velmoraConfig.cmake"
# Internal headers live in detail/ folders or are named *_internal.h; none is installed.
files_of libvelmora-dev | grep -E '/detail/|_internal\.h$' && fail "libvelmora-dev: internal headers"

expect_depends velmora-tools "libvelmora1 \(= $version\)" 'libc6 \(>= [^)]+\)' \
    'libqt5widgets5 \(>= [^)]+\)'
tools=(uwbctl uwb_devsim uwb_console)
expect_only velmora-tools "^/usr/bin/($(IFS='|'; echo "${tools[*]}"))\$|^/usr/share/man/man1/($(IFS='|'; echo "${tools[*]}"))\.1\.gz\$|^/$libdir/velmora/libuwb_console_gui\.so\$|^/usr/share/velmora/schemas/uwbctl/[a-z_]+\.schema\.json\$|$doc"
for tool in "${tools[@]}"; do
    expect_file velmora-tools "/usr/bin/$tool" "/usr/share/man/man1/$tool.1.gz"
done
expect_file velmora-tools /usr/share/velmora/schemas/uwbctl/tracker_frame.schema.json \
    /usr/share/velmora/schemas/uwbctl/uwbctl_rtls_settings.schema.json \
    /usr/share/velmora/schemas/uwbctl/track.schema.json \
    /usr/share/velmora/schemas/uwbctl/zone_event.schema.json

if [[ " ${names[*]} " == *" uwbd "* ]]; then
    expect_depends uwbd "libvelmora1 \(= $version\)" 'adduser' 'init-system-helpers.*' \
        'libmosquitto1 \(>= [^)]+\)'
    units=/usr/lib/systemd/system
    expect_only uwbd "^/usr/bin/uwbd\$|^/usr/share/man/man8/uwbd\.8\.gz\$|^$units/uwbd\.service(\.d/[a-z-]+\.conf)?\$|^/usr/lib/udev/rules\.d/60-uwb-devices\.rules\$|^/etc/uwbd/uwbd\.toml\.example\$|^/usr/share/velmora/examples/|^/usr/share/velmora/schemas/uwbd/[a-z_]+\.schema\.json\$|$doc"
    expect_file uwbd /usr/bin/uwbd "$units/uwbd.service" /usr/lib/udev/rules.d/60-uwb-devices.rules \
        /etc/uwbd/uwbd.toml.example /usr/share/man/man8/uwbd.8.gz \
        /usr/share/velmora/schemas/uwbd/device_status.schema.json \
        /usr/share/velmora/schemas/uwbd/track.schema.json \
        /usr/share/velmora/schemas/uwbd/zone_state.schema.json \
        /usr/share/velmora/schemas/uwbd/zone_event.schema.json
    control=$(dpkg-deb --ctrl-tarfile "$(deb_of uwbd)" | tar -t)
    for script in postinst prerm postrm conffiles; do
        grep -qx "./$script" <<<"$control" || fail "uwbd: no $script"
    done
    [ "$(dpkg-deb --ctrl-tarfile "$(deb_of uwbd)" | tar -xO ./conffiles)" = /etc/uwbd/uwbd.toml.example ] ||
        fail "uwbd: the example configuration is not a conffile"
fi
# Beyond the lists above, which leave no room for other programs: nothing of the tests or benchmarks.
for name in "${names[@]}"; do
    files_of "$name" | grep -Ei 'test|gtest|gmock|bench' && fail "$name: test or benchmark files"
done
[ "$failures" -eq 0 ] || exit 1

echo "=== unpacked into a temporary root"
root=$work/root
rm -rf "$root"
mkdir -p "$root"
for name in "${names[@]}"; do
    dpkg-deb -x "$(deb_of "$name")" "$root"
done
# Nothing that the packages hold may name the folders they were built in.
build_paths=$(grep -rlF -e "$source_dir" "$root" || true)
[ -z "$build_paths" ] || fail "files that name the build machine's folders:"$'\n'"$build_paths"

for header in $(cd "$root/usr/include" && find . -name '*.h' | sort); do
    c++ -std=c++17 -fsyntax-only -I"$root/usr/include" -x c++ - <<<"#include <${header#./}>" ||
        fail "libvelmora-dev: ${header#./} does not compile alone"
done

# The libraries load each other from the root's library folder, as they would from /usr/lib.
export LD_LIBRARY_PATH=$root/$libdir
cmake -DCONSUMER_DIR="$source_dir/tests/install/consumer" -DWORK_DIR="$work/consumer" \
    -DGENERATOR=Ninja -DPREFIX="$root/usr" -DSYSROOT="$root" -DLIBDIR="lib/$multiarch" \
    -P "$source_dir/tests/install/run_consumer.cmake" || fail "the outside consumer"

if "$root/usr/bin/uwbctl" --help | grep -q -- --version; then
    version_line=$("$root/usr/bin/uwbctl" --version) || fail "uwbctl --version failed"
    echo "uwbctl --version: $version_line"
    [[ "$version_line" == *"$version"* ]] || fail "uwbctl --version does not say $version"
else
    # A uwbctl without --version: that it starts and answers is what can be checked.
    "$root/usr/bin/uwbctl" --help >/dev/null || fail "uwbctl --help failed"
    echo "uwbctl has no --version yet; uwbctl --help ran"
fi
"$root/usr/bin/uwb_devsim" --help >/dev/null || fail "uwb_devsim --help failed"
if [[ " ${names[*]} " == *" uwbd "* ]]; then
    "$root/usr/bin/uwbd" --check-config "$root/etc/uwbd/uwbd.toml.example" ||
        fail "uwbd does not accept its example configuration"
fi
for program in "$root"/usr/bin/*; do
    missing=$(ldd "$program" | grep 'not found' || true)
    [ -z "$missing" ] || fail "$(basename "$program") cannot load:"$'\n'"$missing"
done
unset LD_LIBRARY_PATH

if [[ " ${names[*]} " == *" uwbd "* ]]; then
    # Enabled on installation, the service waits for its configuration before it starts.
    grep -qsx 'ConditionPathExists=/etc/uwbd/uwbd.toml' "$root$units/uwbd.service" \
        "$root$units"/uwbd.service.d/*.conf ||
        fail "uwbd: the unit does not wait for /etc/uwbd/uwbd.toml"
fi

# The service's maintainer scripts as packaged, or from the sources when the tree has no service.
scripts=$source_dir/packaging/debian/uwbd
if [[ " ${names[*]} " == *" uwbd "* ]]; then
    scripts=$work/uwbd-control
    rm -rf "$scripts"
    dpkg-deb --control "$(deb_of uwbd)" "$scripts"
fi
"$source_dir/tests/packaging/maintainer-scripts.sh" "$scripts" || fail "uwbd's maintainer scripts"

if command -v lintian >/dev/null 2>&1; then
    echo "=== lintian"
    # Errors fail; warnings and notes are listed for whoever reads the log.
    debs=()
    for name in "${names[@]}"; do
        debs+=("$(deb_of "$name")")
    done
    lintian --fail-on error "${debs[@]}" ||
        fail "lintian reports errors"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "=== packages pass"
