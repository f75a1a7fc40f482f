#!/usr/bin/env bash
# Builds (as tools/build.sh does) and runs the test suite: the quick tests by default, the soaks
# too with ZF_SOAK=1. The soaks carry the CTest label soak (create / use / cancel cycles,
# allocation-failure sweeps, the largest frames: tests/CMakeLists.txt); CI runs them, and
# `ctest --test-dir build -L soak` runs them alone.
# Usage: tools/test.sh [build-dir] [extra cmake arguments...]   (ZF_JOBS=n: parallel jobs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
bash "$root/tools/build.sh" "$@"
jobs=${ZF_JOBS:-$(nproc 2>/dev/null || echo 2)}
labels=(-LE soak)
if [ "${ZF_SOAK:-0}" = 1 ]; then
    labels=()
    echo "running the quick tests and the soaks"
else
    echo "running the quick tests (ZF_SOAK=1 adds the soaks)"
fi
# Digests of a former run would be compared as if this run had recorded them.
rm -rf "$dir/digests"
ctest --test-dir "$dir" --output-on-failure --timeout 1500 -j "$jobs" "${labels[@]}"
