#!/bin/sh
# Installs the development files of a build into a fresh prefix, then builds the consumer program
# against them twice, with CMake's find_package and with pkg-config, and runs each; both must
# give the package's version.
# Usage: consumer-test.sh BUILD_DIR CONSUMER_SOURCE_DIR WORK_DIR C++_COMPILER VERSION
set -eu
build=$1 source=$2 work=$3 cxx=$4 version=$5
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" --component development >/dev/null

cmake -S "$source" -B "$work/by-cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$work/prefix" \
  >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
grep -q "VantiroSerial $version found" "$work/configure.log" ||
  { echo "consumer-test: find_package did not give version $version" >&2; cat "$work/configure.log"; exit 1; }
cmake --build "$work/by-cmake" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
"$work/by-cmake/consumer"

pc=$(dirname "$(find "$work/prefix" -name vantiro-serial.pc)")
pc_version=$(PKG_CONFIG_PATH="$pc" pkg-config --modversion vantiro-serial)
[ "$pc_version" = "$version" ] ||
  { echo "consumer-test: pkg-config gives version $pc_version, not $version" >&2; exit 1; }
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++20 -o "$work/by-pkg-config" "$source/main.cpp" \
  $(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs vantiro-serial)
"$work/by-pkg-config"
