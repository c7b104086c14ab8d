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
