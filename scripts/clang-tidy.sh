#!/usr/bin/env bash
# Runs clang-tidy with the checks in .clang-tidy over the project's own sources and headers, in
# parallel, using a configured build's compile_commands.json:
#   scripts/clang-tidy.sh [build-dir]
# Generated files (Qt's moc and uic output live in the build tree) and system headers are left
# out. Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build}
tidy=clang-tidy-14
runner=run-clang-tidy-14

if [ ! -f "$dir/compile_commands.json" ]; then
    echo "no $dir/compile_commands.json; configure that build first" >&2
    exit 2
fi

# The project's top-level folders are the ones with a CMakeLists.txt; build trees have none.
folders=()
for list in */CMakeLists.txt; do
    folders+=("${list%/CMakeLists.txt}")
done
ours="^$root/($(IFS='|'; echo "${folders[*]}"))/"

# The runner has no option for it, so a wrapper makes every finding an error. The runner always
# asks for colour first; the wrapper keeps it only for a terminal.
color=
if [ -t 1 ]; then
    color=--use-color
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\n[ "$1" = --use-color ] && shift\nexec %s --warnings-as-errors="*" %s "$@"\n' \
    "$(command -v "$tidy")" "$color" >"$work/tidy"
chmod +x "$work/tidy"

# The build may have used GCC: clang must not stop at warning options that only GCC knows.
# Only the findings are shown, not each file's command line and count of system-header warnings.
"$runner" -clang-tidy-binary "$work/tidy" -p "$dir" -j "$(nproc)" -quiet \
    -header-filter "$ours" -extra-arg=-Wno-unknown-warning-option "$ours" 2>&1 |
    awk -v wrapper="$work/tidy " \
        'index($0, wrapper) == 0 && !/^(\033\[[0-9;]*m)*[0-9]+ warnings? generated\.$/'
