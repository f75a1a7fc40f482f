#!/usr/bin/env bash
# Installs the Debian packages the build and its tests need when any is missing (CI starts on a
# clean machine): the compiler and CMake, GoogleTest (also the sources the Arm build compiles),
# Google Benchmark, the JDK of the Java binding and pkg-config for the install test. Extra
# package names given as arguments are installed too: tools/arm.sh adds the cross compiler and
# qemu-user, tools/fuzz.sh clang and its runtime, tools/format.sh clang-format.
set -euo pipefail
need=(cmake g++ make libgtest-dev libbenchmark-dev openjdk-17-jdk-headless pkg-config "$@")
missing=()
for p in "${need[@]}"; do
    # A package removed but not purged is still known to dpkg: only "installed" counts.
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q ' installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
