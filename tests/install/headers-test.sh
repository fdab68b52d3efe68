#!/bin/sh
# Installs the development files of a build into a fresh prefix, then compiles every installed
# header alone against the installed tree only: a public header that includes an internal one,
# or leans on an include its user must have made first, fails here.
# Usage: headers-test.sh BUILD_DIR WORK_DIR C++_COMPILER
set -eu
build=$1 work=$2 cxx=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" --component development >/dev/null
include="$work/prefix/include/vantiro"
failed=0
for header in $(cd "$include" && find serial -name '*.h' | sort); do
  echo "#include <$header>" |
    "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$include" -x c++ - ||
    { echo "headers-test: $header does not compile alone" >&2; failed=1; }
done
exit $failed
