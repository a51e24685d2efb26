#!/usr/bin/env python3
"""The pyserial side of line_read_bench, run as its child.

For every command line "PATH WARMUP_S MEASURE_S" on standard input it opens PATH, reads lines
with readline() for WARMUP_S seconds unmeasured and MEASURE_S seconds measured, closes the port
and prints one line: process CPU ns, wall ns, read(2) calls, line count, then sequence number and
CLOCK_MONOTONIC return time (ns) of every measured line. A line starts "LINE,<8 digits>,".
"""

import sys
import time

import serial


def read_calls():
    with open("/proc/self/io", encoding="ascii") as io:
        for entry in io:
            if entry.startswith("syscr:"):
                return int(entry.split()[1])
    return 0


def block(path, warmup_s, measure_s):
    port = serial.Serial(path, 115200, timeout=1)
    port.reset_input_buffer()
    warm_until = time.monotonic() + warmup_s
    while time.monotonic() < warm_until:
        port.readline()
    first = read_calls()
    overhead = read_calls() - first  # what asking costs, taken off below
    cpu0 = time.process_time_ns()
    wall0 = time.monotonic_ns()
    reads0 = read_calls()
    end = wall0 + int(measure_s * 1e9)
    lines = []
    while True:
        line = port.readline()
        now = time.monotonic_ns()
        if line.endswith(b"\n") and line.startswith(b"LINE,"):
            lines.append((int(line[5:13]), now))
        if now >= end:
            break
    reads1 = read_calls()
    cpu1 = time.process_time_ns()
    wall1 = time.monotonic_ns()
    port.close()
    fields = [cpu1 - cpu0, wall1 - wall0, reads1 - reads0 - overhead, len(lines)]
    for sequence, at in lines:
        fields += [sequence, at]
    print(" ".join(str(f) for f in fields), flush=True)


def main():
    for command in sys.stdin:
        parts = command.split()
        if len(parts) != 3:
            break
        block(parts[0], float(parts[1]), float(parts[2]))


if __name__ == "__main__":
    main()
