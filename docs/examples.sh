#!/bin/sh
# The host guide shows the example hosts as they are in examples/: after each line
#   <!-- example: examples/<file> -->
# comes a fenced code block holding exactly that file.
#   docs/examples.sh --update   rewrites those blocks from the files
#   docs/examples.sh --check    fails, showing the difference, when a block and its file differ
set -eu
cd "$(dirname "$0")/.."
guide=docs/host-guide.md

render() {
  awk '
    skipping == 1 { if ($0 ~ /^```/) { skipping = 2 } ; next }
    skipping == 2 { if ($0 ~ /^```$/) { skipping = 0 } ; next }
    {
      print
      if (match($0, /^<!-- example: [^ ]+ -->$/)) {
        path = substr($0, 15, RLENGTH - 18)
        lang = path ~ /\.(cc|h)$/ ? "cpp" : path ~ /CMakeLists\.txt$/ ? "cmake" : path ~ /Makefile$/ ? "make" : ""
        print "```" lang
        while ((r = (getline line < path)) > 0) print line
        if (r < 0) { print "cannot read " path > "/dev/stderr"; exit 1 }
        close(path)
        print "```"
        skipping = 1
      }
    }' "$guide"
}

case "${1:-}" in
  --update)
    render > "$guide.new"
    mv "$guide.new" "$guide"
    ;;
  --check)
    tmp=$(mktemp)
    trap 'rm -f "$tmp"' EXIT
    render > "$tmp"
    if ! diff -u "$guide" "$tmp"; then
      echo "$guide and examples/ differ: run docs/examples.sh --update" >&2
      exit 1
    fi
    echo "$guide shows examples/ as they are"
    ;;
  *) echo "usage: docs/examples.sh --update | --check" >&2; exit 2 ;;
esac
