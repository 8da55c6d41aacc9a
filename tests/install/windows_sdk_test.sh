#!/bin/sh
# The Windows SDK as a mingw-w64 host uses it: installs the Windows build into a prefix of its
# own, checks its layout, then builds the camera example against it twice and runs each build
# under Wine with the module of P/bin:
#   - by hand: the compiler with -I P/include, -DLUMIVEX_DEFINE_GUIDS, -static, no -luuid;
#   - through CMake: find_package(Lumivex) in examples/CMakeLists.txt, for Windows.
#   windows_sdk_test.sh BUILD SOURCE DIR CXX RUNNER
# RUNNER runs a Windows program (scripts/wine-run).
set -eu
build=$1 source=$2 dir=$3 cxx=$4 runner=$5
prefix=$dir/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$dir"
mkdir -p "$dir"
cmake --install "$build" --prefix "$prefix" > "$dir/install.log" || { cat "$dir/install.log"; fail "cmake --install"; }
for f in bin/Lumivex.dll bin/Korvane.dll bin/QX_Log.DLL bin/QX_Image.dll bin/Ostrafen.dll \
         include/lumivex/lumivex.h lib/cmake/Lumivex/LumivexConfig.cmake \
         lib/cmake/Lumivex/LumivexConfigVersion.cmake; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ -z "$(find "$prefix" -iname '*test*' -o -iname '*planted*' -o -iname '*.exe')" ] ||
  fail "test programs or libraries were installed"

# The module's path as Wine names it: the Linux file system is drive Z:.
module="Z:$(cd "$prefix/bin" && pwd | sed 's|/|\\|g')\\Lumivex.dll"

# Runs the example built at $1 and checks that it pulled pictures the right way up.
run() {
  "$runner" "$1" "$module" > "$1.out" 2>&1 || { cat "$1.out"; fail "$1 failed"; }
  cat "$1.out"
  grep -q '^top row red, bottom row blue' "$1.out" || fail "$1 did not say it got the pictures"
}

echo "== by hand: -DLUMIVEX_DEFINE_GUIDS -static, no -luuid"
"$cxx" -std=c++17 -Wall -Wextra -Wformat -Werror -DLUMIVEX_DEFINE_GUIDS -static \
  -I"$prefix/include" "$source/examples/camera_pull.cc" -o "$dir/camera_pull.exe" ||
  fail "the example does not build against the SDK"
run "$dir/camera_pull.exe"

echo "== CMake: find_package(Lumivex)"
cmake -S "$source/examples" -B "$dir/cmake" -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS=-Werror \
  > "$dir/cmake.log" 2>&1 || { cat "$dir/cmake.log"; fail "configure"; }
grep -q "Lumivex .*, module $prefix/bin/Lumivex.dll\$" "$dir/cmake.log" ||
  { cat "$dir/cmake.log"; fail "find_package gave another module"; }
cmake --build "$dir/cmake" > "$dir/cmake-build.log" 2>&1 || { cat "$dir/cmake-build.log"; fail "build"; }
run "$dir/cmake/camera_pull.exe"
