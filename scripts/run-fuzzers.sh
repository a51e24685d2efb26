#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time on its seed corpus:
#   scripts/run-fuzzers.sh [build-dir] [seconds-per-target]
# Fails when a target finds a crash, a hang or a leak.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
seconds=${2:-30}

if ! ls fuzz/*.cmake >/dev/null 2>&1; then
    echo "no fuzz targets"
    exit 0
fi
echo "=== $dir: build fuzz targets"
CXX=clang++ scripts/build.sh "$dir" -DVELMORA_BUILD_FUZZ=ON -DVELMORA_SANITIZE=address \
    -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_GUI=OFF -DVELMORA_BUILD_TOOLS=OFF \
    -DVELMORA_BUILD_EXAMPLES=OFF -DVELMORA_WARNINGS_AS_ERRORS=ON

for target in $(find "$dir/fuzz" -maxdepth 1 -type f -name '*_fuzz' -perm -u+x | sort); do
    name=$(basename "$target")
    work=$(mktemp -d)
    seeds=fuzz/corpus/$name
    echo "=== fuzz $name for ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$dir/$name-" "$work" ${seeds:+$( [ -d "$seeds" ] && echo "$seeds")} \
        >"$dir/$name.log" 2>&1; then
        tail -n 40 "$dir/$name.log"
        echo "fuzz target $name failed; reproducer in $dir/$name-*"
        exit 1
    fi
    grep -E '^stat::number_of_executed_units' "$dir/$name.log" || true
    rm -rf "$work"
done
