# shellcheck shell=bash
# Wine for the scripts that run Windows programs under it: sourced by
# scripts/test-windows.sh, scripts/hammer-list-end.sh and bench/wine.sh,
# never run on its own.
#
#   find_wine 32|64   sets wine and wineserver to the Wine loader and server
#                     for 32-bit or 64-bit Windows programs; fails when no
#                     such Wine is installed
#   quiet_wine PREFIX ARCH
#                     exports a Wine environment for PREFIX (win32 or win64)
#                     that shows no window and loads no .NET or Gecko
#   start_wine PREFIX ARCH
#                     makes a new prefix at PREFIX in that environment,
#                     with one Wine server kept running for every program
#                     run after; fails, saying which step did
#   stop_wine         stops the server that start_wine started, if any

# The first installed program of the Debian package that has one of the
# names, tried in the order given; fails where dpkg or the package is not
# there.
wine_package_program() {
  local package=$1 name file
  shift
  command -v dpkg >/dev/null 2>&1 || return 1
  for name in "$@"; do
    while IFS= read -r file; do
      if [ -f "$file" ] && [ -x "$file" ]; then
        echo "$file"
        return 0
      fi
    done < <(dpkg -L "$package" 2>/dev/null | grep -E "/${name}\$")
  done
  return 1
}

# Debian's own files come first: they are the loader and server of that
# width exactly, where the wine and wineserver on PATH are scripts that pick
# either. Then what is on PATH, as other systems and Wine's own packages
# install it; Debian's paths only where neither finds anything.
find_wine() {
  local package loader server
  if [ "$1" = 32 ]; then
    package=wine32:i386 loader=wine server=wineserver32
    wine=$(wine_package_program "$package" wine) || wine=$(command -v wine) ||
      wine=/usr/lib/wine/wine
  else
    package=wine64 loader=wine64 server=wineserver64
    wine=$(wine_package_program "$package" wine64) || wine=$(command -v wine64) ||
      wine=$(command -v wine) || wine=/usr/lib/wine/wine64
  fi
  wineserver=$(wine_package_program "$package" "$server" wineserver) ||
    wineserver=$(command -v wineserver) || wineserver=/usr/lib/wine/$server
  if [ ! -x "$wine" ] || [ ! -x "$wineserver" ]; then
    echo "no Wine for $1-bit programs found: neither the package $package, nor $loader and" \
      "wineserver on PATH, nor /usr/lib/wine/$loader" >&2
    return 1
  fi
}

quiet_wine() {
  export WINEPREFIX=$1 WINEARCH=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

# The server is started first and kept, so that no program run in the
# prefix pays for starting it.
started_wine_prefix=""
start_wine() {
  quiet_wine "$1" "$2"
  started_wine_prefix=$1
  mkdir -p "$WINEPREFIX"
  if ! "$wineserver" -p; then
    echo "the Wine server ($wineserver) did not start for the prefix $WINEPREFIX" >&2
    return 1
  fi
  if ! timeout 300 "$wine" wineboot --init >/dev/null 2>&1; then
    echo "wineboot ($wine) did not make the prefix $WINEPREFIX" >&2
    return 1
  fi
}

# Only the server of the prefix that start_wine made, never another one
# that the environment named before.
stop_wine() {
  [ -n "$started_wine_prefix" ] || return 0
  WINEPREFIX=$started_wine_prefix "$wineserver" -k 2>/dev/null || true
}
