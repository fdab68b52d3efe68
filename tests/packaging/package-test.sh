#!/bin/sh
# Checks the Debian packages as lintian and a desktop would, on the packages CPack makes from a
# build: each has a machine-readable copyright file, a changelog whose latest entry is the
# package's version and a maintainer address with a real mail host; every program has a manual
# page that man renders without a warning; the desktop entries pass desktop-file-validate (one
# main category, among others); documentation is compressed as Debian wants (gzip -9n). Then it
# configures the package build (preset "package", as scripts/package does) and checks that the
# pkg-config file goes to the multiarch library folder.
# Usage: package-test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -eu
source=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
status=0
fail() {
  echo "package-test: $*" >&2
  status=1
}

# gzip's header of a file made with -9n: no name flag, no time, extra flag 2 (best compression).
gzipped_as_debian() {
  [ "$(od -An -tx1 -N9 "$1" | tr -d ' \n')" = 1f8b08000000000002 ] || fail "${1#"$work"/}: not compressed with gzip -9n"
}

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }

for deb in "$work"/*.deb; do
  package=$(dpkg-deb -f "$deb" Package)
  root=$work/$package
  dpkg-deb -x "$deb" "$root"

  dpkg-deb -f "$deb" Maintainer | grep -Eqx '[^<>]+ <[^<>@]+@[^<>@.]+(\.[^<>@.]+)+>' ||
    fail "$package: maintainer address without a mail host: $(dpkg-deb -f "$deb" Maintainer)"

  doc=$root/usr/share/doc/$package
  [ "$(head -1 "$doc/copyright" 2>/dev/null)" = \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "$package: no machine-readable copyright file"
  if [ -f "$doc/changelog.gz" ]; then
    gzipped_as_debian "$doc/changelog.gz"
    latest=$(gzip -dc "$doc/changelog.gz" | sed -n "1s/^[^ ]* (\([^)]*\)).*/\1/p")
    [ "$latest" = "$(dpkg-deb -f "$deb" Version)" ] ||
      fail "$package: the changelog's latest entry is '$latest', the package $(dpkg-deb -f "$deb" Version)"
  else
    fail "$package: no changelog.gz"
  fi

  for program in "$root"/usr/bin/*; do
    [ -e "$program" ] || continue
    page=$root/usr/share/man/man1/$(basename "$program").1.gz
    if [ ! -f "$page" ]; then
      fail "$package: no manual page for $(basename "$program")"
      continue
    fi
    gzipped_as_debian "$page"
    # How lintian renders a page; any message is a fault of the page.
    messages=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$messages" ] || fail "$(basename "$page"): $messages"
  done

  for entry in "$root"/usr/share/applications/*.desktop; do
    [ -e "$entry" ] || continue
    messages=$(desktop-file-validate "$entry" 2>&1) || true
    [ -z "$messages" ] || fail "$messages"
  done
done

cmake -S "$source" --preset package -B "$work/package-build" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
grep -rhF --include=cmake_install.cmake vantiro-serial.pc "$work/package-build" |
  grep -qF "\"\${CMAKE_INSTALL_PREFIX}/lib/$multiarch/pkgconfig\"" ||
  fail "the package build does not put vantiro-serial.pc in lib/$multiarch/pkgconfig"
exit $status
