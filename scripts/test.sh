#!/usr/bin/env bash
# Installs what the build needs, checks that the sources keep the format
# that .clang-format gives them, then builds and runs every test twice: as
# built for use (with the benchmarks built, not run), and under
# AddressSanitizer and UndefinedBehaviorSanitizer. Then fuzzes the list
# reader for a minute, makes the release of the 32-bit Windows program and
# checks it (contents, hashes, reproducibility, signing), and runs the
# Windows suite under Wine, which installs Wine itself.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh

install_packages cmake make g++ libgtest-dev googletest libbenchmark-dev clang clang-format \
  g++-mingw-w64-i686 zip unzip openssl osslsigncode

# Every C++ source of the project, as .clang-format formats it.
find src platform tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror
echo "format: every source is as .clang-format has it ($(clang-format --version))"

# The sanitizers' and the fuzzer's runtimes, for the clang installed: in
# libclang-rt-N-dev where the release has it, inside libclang-common-N-dev on
# releases from before that package was split off.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
if [ -z "$clang_major" ]; then
  echo "the major version of clang could not be read from: $(clang --version | head -n 1)" >&2
  exit 1
fi
clang_runtime=libclang-rt-$clang_major-dev
if ! package_installed "$clang_runtime"; then
  update_package_lists
  # A real package, not only a name that another package provides; the
  # whole answer is read, so that apt-cache never meets a closed pipe.
  apt-cache show "$clang_runtime" 2>/dev/null | grep '^Package:' >/dev/null ||
    clang_runtime=libclang-common-$clang_major-dev
fi
install_packages "$clang_runtime"

jobs=$(nproc)
build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DBATCHUNINST_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs")
}

build_and_test build -DBATCHUNINST_BENCHMARKS=ON
build_and_test build-asan -DBATCHUNINST_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
scripts/fuzz.sh

scripts/release.sh
scripts/check-windows-program.sh build-release/release/batchuninst.exe
scripts/check-release.sh
scripts/test-windows.sh
