#!/usr/bin/env bash
# Installs the Debian packages the build needs, if any is missing.
set -eu
pkgs="cmake g++ clang libclang-rt-14-dev make gcc-arm-none-eabi libunicorn-dev libelf-dev libiberty-dev libsdl2-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev gdb-multiarch gtkwave xvfb xdotool tmux"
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
apt-get update -q >/dev/null
apt-get install -y -q --no-install-recommends $missing >/dev/null
