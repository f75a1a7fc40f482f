#!/usr/bin/env bash
# Runs one program of the 32-bit Arm build under qemu-arm and prints the number of guest
# instructions it executed (tools/arm_count.c, built on first use into the Arm build folder).
# Single-threaded runs give the same count every time, so two builds can be compared exactly.
# Usage: tools/arm_count.sh PROGRAM [ARGS...]
#   e.g. tools/arm_count.sh build-arm/tests/extraction/template_digests a.pgm b.pgm
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prog=${1:?usage: tools/arm_count.sh PROGRAM [ARGS...]}
shift
plugin=${ZF_ARM_COUNT_PLUGIN:-$root/build-arm/arm_count.so}
if [ ! -f "$plugin" ] || [ "$root/tools/arm_count.c" -nt "$plugin" ]; then
    mkdir -p "$(dirname "$plugin")"
    cc -shared -fPIC -O2 -o "$plugin" "$root/tools/arm_count.c"
fi
exec qemu-arm -L /usr/arm-linux-gnueabihf -plugin "$plugin" "$prog" "$@"
