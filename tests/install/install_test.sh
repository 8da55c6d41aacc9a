#!/bin/sh
# Installs the build into a prefix of its own and uses it the way a host project does.
#   install_test.sh BUILD SOURCE DIR LIBDIR VERSION install|find_package|pkg-config [FLAGS]
#     install       cmake --install BUILD into DIR/prefix; checks the layout, the module's
#                   names and soname, and the package files' version
#     find_package  builds SOURCE/examples with CMake against DIR/prefix and runs the examples
#     pkg-config    builds them with SOURCE/examples/Makefile and pkg-config, and runs them
# FLAGS are compiler and linker flags for the examples (the build's sanitizer).
set -eu
build=$1 source=$2 dir=$3 libdir=$4 version=$5 step=$6 flags=${7:-}
prefix=$dir/prefix
major=${version%%.*}

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs every example built in folder $1 and checks what it says about itself. The player's
# example opens a window on the test run's X server.
run_examples() {
  [ -n "${DISPLAY:-}" ] || fail "no X server for the player example (DISPLAY is not set)"
  for example in camera_pull player_window; do
    [ -x "$1/$example" ] || fail "$example was not built"
    echo "== $1/$example"
    "$1/$example" > "$1/$example.out" 2>&1 || { cat "$1/$example.out"; fail "$example failed"; }
    cat "$1/$example.out"
    grep -q "^Lumivex $version (binary interface $major), module $prefix/$libdir/libLumivex.so.$major\$" \
      "$1/$example.out" || fail "$example names another version or module"
  done
}

case "$step" in
  install)
    rm -rf "$dir"
    mkdir -p "$dir"
    cmake --install "$build" --prefix "$prefix" > "$dir/install.log" || { cat "$dir/install.log"; fail "cmake --install"; }
    lib=$prefix/$libdir
    for f in include/lumivex/lumivex.h include/lumivex/version.h "$libdir/cmake/Lumivex/LumivexConfig.cmake" \
             "$libdir/cmake/Lumivex/LumivexConfigVersion.cmake" "$libdir/pkgconfig/lumivex.pc" \
             share/doc/lumivex/host-guide.md; do
      [ -f "$prefix/$f" ] || fail "$f is not installed"
    done
    # The module: the real file carries the version, the soname the binary interface, and
    # libLumivex.so is the name hosts load; the stand-ins lie beside it.
    [ -f "$lib/libLumivex.so.$version" ] && [ ! -L "$lib/libLumivex.so.$version" ] ||
      fail "libLumivex.so.$version is not the module's file"
    [ "$(readlink "$lib/libLumivex.so.$major")" = "libLumivex.so.$version" ] ||
      fail "libLumivex.so.$major does not link to libLumivex.so.$version"
    [ "$(readlink -f "$lib/libLumivex.so")" = "$(readlink -f "$lib/libLumivex.so.$version")" ] ||
      fail "libLumivex.so is not the module"
    readelf -d "$lib/libLumivex.so.$version" | grep -q "(SONAME).*\[libLumivex.so.$major\]" ||
      fail "the module's soname is not libLumivex.so.$major"
    # Every library of the build's program folder (the module's names, the stand-ins) is
    # installed, and found beside the others, never through the current directory or the
    # build tree.
    for f in "$build"/bin/*.so "$build"/bin/*.so.*; do
      name=${f##*/}
      # The module built for the black-box tests is never installed.
      [ "$name" = libLumivexTest.so ] && continue
      [ -e "$lib/$name" ] || fail "$name is not beside the module"
      [ -L "$lib/$name" ] && continue
      readelf -d "$lib/$name" | grep -q '(RUNPATH) *Library runpath: \[\$ORIGIN\]$' ||
        fail "the run path of $name is not \$ORIGIN alone"
    done
    [ -z "$(find "$prefix" -name '*.so*' -path '*fixtures*')" ] || fail "test libraries were installed"
    grep -q "^#define LUMIVEX_VERSION_MAJOR $major\$" "$prefix/include/lumivex/version.h" ||
      fail "version.h has another major version"
    echo "installed into $prefix:"
    (cd "$prefix" && find . ! -type d | sort)
    ;;
  find_package)
    out=$dir/find_package
    rm -rf "$out"
    cmake -S "$source/examples" -B "$out" -DCMAKE_PREFIX_PATH="$prefix" \
          -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$out.log" 2>&1 ||
      { cat "$out.log"; fail "configure"; }
    cat "$out.log"
    grep -q "Lumivex $version, module $prefix/$libdir/libLumivex.so.$major\$" "$out.log" ||
      fail "find_package gave another version or module"
    cmake --build "$out" || fail "build"
    run_examples "$out"
    # Another major version is another binary interface: the package refuses it.
    mkdir -p "$out/next-major"
    printf 'cmake_minimum_required(VERSION 3.20)\nproject(next NONE)\nfind_package(Lumivex %s REQUIRED)\n' \
      "$((major + 1)).0" > "$out/next-major/CMakeLists.txt"
    if cmake -S "$out/next-major" -B "$out/next-major/build" -DCMAKE_PREFIX_PATH="$prefix" \
         > "$out/next-major.log" 2>&1; then
      fail "find_package(Lumivex $((major + 1)).0) accepted version $version"
    fi
    grep -q "$version" "$out/next-major.log" || { cat "$out/next-major.log"; fail "no version in the refusal"; }
    ;;
  pkg-config)
    out=$dir/pkg-config
    rm -rf "$out"
    mkdir -p "$out"
    export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
    [ "$(pkg-config --modversion lumivex)" = "$version" ] || fail "pkg-config --modversion"
    [ "$(pkg-config --variable=module lumivex)" = "$prefix/$libdir/libLumivex.so.$major" ] ||
      fail "pkg-config names another module"
    [ "$(pkg-config --variable=moduledir lumivex)" = "$prefix/$libdir" ] || fail "moduledir"
    make -C "$out" -f "$source/examples/Makefile" CXXFLAGS="-O1 -g $flags" LDFLAGS="$flags" ||
      fail "build"
    run_examples "$out"
    ;;
  *) fail "unknown step $step" ;;
esac
