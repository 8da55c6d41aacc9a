#!/bin/sh
# A host of two translation units, built from the public headers alone, uses every GUID they
# declare (found in the headers) and IID_IUnknown and IID_IClassFactory; it links and its run
# finds each GUID with its value, the same object in both units:
#   guid_definitions_test.sh SOURCE DIR CXX [RUNNER]
# RUNNER runs the built program (scripts/wine-run for a Windows compiler). The host is built:
#   define   LUMIVEX_DEFINE_GUIDS in one unit, nothing else linked
#   uuid     (Windows) the same, also linking the system's uuid library, with a GUID of it used
#   own      (Windows) without LUMIVEX_DEFINE_GUIDS: the host defines the two COM GUIDs itself
#   libuuid  (Windows) without LUMIVEX_DEFINE_GUIDS, linking -luuid
#   none     (elsewhere) without LUMIVEX_DEFINE_GUIDS: every GUID is defined by the headers
set -eu
source=$1 dir=$2 cxx=$3 runner=${4:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$dir"
mkdir -p "$dir"

# Every GUID constant of the public headers, with its value as written there.
guids=$(sed -n 's/^inline constexpr \(IID\|CLSID\|GUID\) \([A-Za-z_0-9]*\) = {$/\2/p' \
          "$source"/include/lumivex/*.h)
[ -n "$guids" ] || fail "no GUIDs found in the headers"
# The list, as G(name) lines, is included by both units.
for g in IID_IUnknown IID_IClassFactory $guids; do echo "G($g)"; done > "$dir/guid_list.h"
cat > "$dir/unit2.cc" <<'EOF'
#include <lumivex/lumivex.h>
// The addresses of the GUIDs as this unit sees them, in the order of the list, null last.
const GUID* const* GuidsOfUnit2() {
#define G(name) &name,
  static const GUID* const g[] = {
#include "guid_list.h"
      nullptr};
#undef G
  return g;
}
EOF
cat > "$dir/unit1.cc" <<'EOF'
#include <stdio.h>

#include <lumivex/lumivex.h>

const GUID* const* GuidsOfUnit2();

#ifdef HOST_DEFINES_COM_GUIDS
extern "C" const GUID IID_IUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
extern "C" const GUID IID_IClassFactory = {1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
#endif
#ifdef USE_UUID_LIBRARY
const GUID* volatile g_pOtherSystemGuid = &IID_IStream;
#endif

int main() {
  struct Named {
    const char* name;
    const GUID* p;
  };
#define G(name) {#name, &name},
  const Named mine[] = {
#include "guid_list.h"
  };
#undef G
  const int count = (int)(sizeof mine / sizeof mine[0]);
  const GUID unknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const GUID factory = {1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  int bad = 0;
  if (!IsEqualGUID(IID_IUnknown, unknown) || !IsEqualGUID(IID_IClassFactory, factory)) {
    printf("IID_IUnknown or IID_IClassFactory has another value\n");
    ++bad;
  }
  const GUID* const* other = GuidsOfUnit2();
  for (int i = 0; i < count; ++i) {
    if (other[i] != mine[i].p) {
      printf("%s is not one object in both units\n", mine[i].name);
      ++bad;
    }
    for (int k = 0; k < i; ++k)
      if (IsEqualGUID(*mine[i].p, *mine[k].p)) {
        printf("%s has the value of %s\n", mine[i].name, mine[k].name);
        ++bad;
      }
  }
  printf("%d GUIDs, %d wrong\n", count, bad);
  return bad ? 1 : 0;
}
EOF

case "$("$cxx" -dumpmachine)" in
  *mingw*) ways="define uuid own libuuid"; static=-static ;;
  *) ways="define none"; static= ;;
esac
for way in $ways; do
  defs="" libs=""
  case "$way" in
    define) defs=-DLUMIVEX_DEFINE_GUIDS ;;
    uuid) defs="-DLUMIVEX_DEFINE_GUIDS -DUSE_UUID_LIBRARY"; libs=-luuid ;;
    own) defs=-DHOST_DEFINES_COM_GUIDS ;;
    libuuid) libs=-luuid ;;
  esac
  exe="$dir/host_$way"
  # The definitions go into the unit that asks for them; the other unit includes the headers
  # plainly.
  "$cxx" -std=c++17 -Wall -Wextra -Wformat -Werror -I"$source/include" -I"$dir" $defs \
    -c "$dir/unit1.cc" -o "$dir/unit1_$way.o" || fail "$way: compile"
  "$cxx" -std=c++17 -Wall -Wextra -Wformat -Werror -I"$source/include" -I"$dir" \
    -c "$dir/unit2.cc" -o "$dir/unit2_$way.o" || fail "$way: compile"
  "$cxx" $static -o "$exe" "$dir/unit1_$way.o" "$dir/unit2_$way.o" $libs || fail "$way: link"
  [ -f "$exe.exe" ] && exe="$exe.exe"
  out=$($runner "$exe") || { echo "$out"; fail "$way: the host found wrong GUIDs"; }
  echo "$way: $out"
done
