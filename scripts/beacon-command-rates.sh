#!/usr/bin/env bash
# Success rate of every beacon command of uwbctl against an emulated beacon that keeps reporting,
# at 50 and 500 reports per second (binary reports; the text mode is tried last), with the
# emulator's output paced as given (chunked, as a USB adapter, by default; byte keeps the line
# busiest, so that a command nearly always comes while a report is half through).
#   scripts/beacon-command-rates.sh [build-dir] [tries] [chunked|byte|none]
set -euo pipefail
build=$(realpath "${1:-$(dirname "$0")/../build}")
tries=${2:-100}
pacing=${3:-chunked}
uwbctl="$build/tools/uwbctl"
devsim="$build/devsim/uwb_devsim"

commands=(
    "info"
    "span 1200"
    "span auto"
    "swap off"
    "ema 4"
    "rs485 --baud 115200 --parity none"
    "slave-id 1"
    "mode binary"
    "mode text"
)

for rate in 50 500; do
    out=$(mktemp)
    "$devsim" beacon --rate "$rate" --pacing "$pacing" >"$out" &
    emulator=$!
    for _ in $(seq 50); do
        [ -s "$out" ] && break
        sleep 0.1
    done
    path=$(head -n 1 "$out")
    echo "$rate reports/s, $pacing pacing ($path), $tries tries each:"
    for command in "${commands[@]}"; do
        ok=0
        for _ in $(seq "$tries"); do
            # shellcheck disable=SC2086
            if "$uwbctl" --port "$path" beacon $command >/dev/null 2>&1; then
                ok=$((ok + 1))
            fi
        done
        printf '  %-36s %3d/%d\n' "beacon $command" "$ok" "$tries"
    done
    kill "$emulator"
    wait "$emulator" 2>/dev/null || true
    rm -f "$out"
done
