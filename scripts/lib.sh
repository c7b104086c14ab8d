# shellcheck shell=bash
# What the project's scripts share, each piece written once: sourced by
# them from the repository's top folder, never run on its own. Wine has
# scripts/wine-env.sh.
#
#   package_installed PACKAGE
#                     whether the Debian package is installed
#   update_package_lists
#                     fetches apt's package lists, once a script
#   install_packages PACKAGE...
#                     installs the Debian packages named that are not
#                     installed yet, and says which
#   configure_cross_build BUILD TOOLCHAIN [CMAKE-ARGUMENT...]
#                     configures the build folder BUILD, naming the
#                     toolchain file on its first configure only
#   median            the median of the numbers on standard input
#   median_and_spread DECIMALS
#                     "MEDIAN LOWEST-HIGHEST" of the numbers on standard
#                     input, with DECIMALS decimals each
#   column_median_and_spread FILE COLUMN DECIMALS
#                     the same of a column of FILE

# Runs the command as root: itself where the script is root already,
# through sudo otherwise.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"
}

# apt's package lists, fetched once, and only when they are needed.
package_lists_updated=""
update_package_lists() {
  [ -z "$package_lists_updated" ] || return 0
  as_root apt-get update -qq
  package_lists_updated=1
}

# A package of another architecture (wine32:i386, say) needs that
# architecture added to the package system first, and the lists fetched
# again.
install_packages() {
  local missing=() package
  for package in "$@"; do
    package_installed "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [[ " ${missing[*]}" == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "$(basename "$0"): adding the i386 architecture to this machine's package system," \
      "for ${missing[*]}"
    as_root dpkg --add-architecture i386
    package_lists_updated=""
  fi
  update_package_lists
  echo "$(basename "$0"): installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# CMake reads a toolchain file on a build folder's first configure only;
# naming it again would only draw a warning. Further arguments go to cmake.
configure_cross_build() {
  local folder=$1 toolchain=$2 first=()
  shift 2
  [ -f "$folder/CMakeCache.txt" ] || first=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  cmake -S . -B "$folder" "${first[@]}" "$@"
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

median_and_spread() {
  sort -g | awk -v p="$1" '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.*f %.*f-%.*f\n", p, m, p, v[1], p, v[NR] }'
}

column_median_and_spread() {
  awk -v n="$2" '{ print $n }' "$1" | median_and_spread "$3"
}
