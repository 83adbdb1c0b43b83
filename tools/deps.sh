#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing:
# the tools and libraries of the build, then what the tests drive (gdb, GTKWave's
# converters, a private X server, xdotool, tmux, the browser the web page's
# tests run in).
set -eu
pkgs="cmake g++ clang libclang-rt-14-dev make pkg-config gcc-arm-none-eabi libelf-dev libdw-dev libiberty-dev libcli11-dev libsdl2-dev libboost-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev gdb-multiarch gtkwave xvfb xdotool tmux lcov chromium clang-format clang-tidy"
missing=""
for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; run: sudo apt-get update && sudo apt-get install -y$missing" >&2
    exit 1
fi
echo "installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
# apt-get's own progress shows: a fresh install takes a minute or more.
apt-get update
apt-get install -y --no-install-recommends $missing
