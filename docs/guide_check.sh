#!/bin/sh
# The host guide names everything a host meets in the public headers (include/lumivex/):
# - every method of every interface, as `Interface::Method(` in a table row of the guide;
# - every macro (codes, commands, formats, flags), typedef, inline helper, GUID constant, and
#   every named field of FrameRecord and StreamInfo (the host's opaque bytes aside), in
#   backticks somewhere in the guide;
# - every log line the module's code (src/) and its libraries (libs/) write, word for word, in
#   backticks.
#   docs/guide_check.sh [GUIDE]     fails, listing what is missing, when the guide misses one
set -eu
cd "$(dirname "$0")/.."
guide=${1:-docs/host-guide.md}
headers=$(ls include/lumivex/*.h)
missing=$(mktemp)
trap 'rm -f "$missing"' EXIT

# Methods: "struct I : IUnknown {" (or ": IClassFactory", any base) opens an interface; each
# "virtual <type> STDMETHODCALLTYPE M(" inside it is one of its methods.
methods=$(awk '
  /^struct [A-Za-z_0-9]+ : [A-Za-z_0-9]+ \{/ { iface = $2 }
  /^struct [A-Za-z_0-9]+ \{/ { iface = $2 }
  /virtual [A-Za-z_0-9]+ STDMETHODCALLTYPE [A-Za-z_0-9]+\(/ {
    m = $0; sub(/.*STDMETHODCALLTYPE /, "", m); sub(/\(.*/, "", m); print iface "::" m
  }
  /^};/ { iface = "" }' $headers | sort -u)
# The rows of the guide's tables, for the methods.
rows=$(grep '^|' "$guide")
for m in $methods; do
  printf '%s\n' "$rows" | grep -qF "\`$m(" || echo "method $m" >> "$missing"
done

# Names: macros (not the include guards or the helpers of other macros), typedefs of function
# pointers and types, inline and constexpr functions, GUID constants, the records' fields.
names=$( {
  sed -n 's/^#define \([A-Za-z_0-9]*\).*/\1/p' $headers | grep -v '_H$' | grep -v '_$'
  sed -n 's/^typedef [^(]*(\*\([A-Za-z_0-9]*\)).*/\1/p' $headers
  sed -n 's/^\(inline\|constexpr\) [^(=]* \**\([A-Za-z_0-9]*\)(.*/\2/p' $headers
  sed -n 's/^inline constexpr [A-Z]* \([A-Za-z_0-9]*\) = .*/\1/p' $headers
  awk '/^struct (FrameRecord|StreamInfo) \{/ { on = 1; next } on && /^};/ { on = 0 }
       on && /;/ { line = $0; sub(/;.*/, "", line); sub(/\[.*/, "", line);
                   n = split(line, w, /[ *]+/); print w[n] }' $headers |
    grep -v '^[nb]Host' | grep -v '^[nb]Reserved[0-9]*$'
} | grep '^[A-Za-z_][A-Za-z_0-9]*$' | sort -u)
for n in $names; do
  grep -qF "\`$n" "$guide" || echo "name $n" >> "$missing"
done
# nReserved128 carries a value a host meets (FRAME_RESERVED128_YUV420).
grep -qF '`nReserved128`' "$guide" || echo "name nReserved128" >> "$missing"

# Log lines: the text of every format the module's code (src/) and its libraries (libs/) hand
# to the log sink, its string pieces joined, escaped quotes as quotes and a trailing line break
# left off, is in the guide in backticks.
logs=$(perl -0777 -ne 'while (/\b(?:QX_Log|log)\(\s*((?:L"(?:[^"\\]|\\.)*"\s*)+)/g) {
    my ($s, $o) = ($1, ""); $o .= $1 while $s =~ /L"((?:[^"\\]|\\.)*)"/g;
    $o =~ s/\\"/"/g; $o =~ s/(\\n|\s)+$//; print "$o\n" }' \
    $(find src libs -name '*.cc' -o -name '*.h' | sort) | sort -u)
nlogs=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  nlogs=$((nlogs + 1))
  grep -qF "\`$line\`" "$guide" || echo "log line $line" >> "$missing"
done <<EOF
$logs
EOF

if [ -s "$missing" ]; then
  echo "$guide does not name these of include/lumivex/, src/ and libs/:" >&2
  sed 's/^/  /' "$missing" >&2
  exit 1
fi
echo "$guide names every method ($(printf '%s\n' $methods | wc -l)) and every name ($(printf '%s\n' $names | wc -l)) of include/lumivex/, and every log line ($nlogs) of src/ and libs/"
