#!/usr/bin/env bash
# The C++ is laid out in floors, each using only those below it: text/, then host/, then
# src/, then hosts/, then cli/ and wasm/. Fails, naming the file and the include, when a file
# includes one from a floor above its own (or, in hosts/, from the other host), or when the
# public header in include/ includes any of the project's own.
set -euo pipefail
cd "$(dirname "$0")/.."

floor_of() {
  case $1 in
    text/*) echo 1 ;;
    host/*) echo 2 ;;
    src/*) echo 3 ;;
    hosts/*) echo 4 ;;
    cli/* | wasm/*) echo 5 ;;
    *) echo 0 ;;
  esac
}

status=0
while IFS= read -r file; do
  if grep -q '^#include "' "$file"; then
    echo "$file includes a header of the project: the public header stands alone" >&2
    status=1
  fi
done < <(git ls-files 'include/*')
while IFS= read -r file; do
  own=$(floor_of "$file")
  while IFS= read -r included; do
    floor=$(floor_of "$included")
    [ "$floor" = 0 ] && continue
    if [ "$floor" -gt "$own" ] ||
      { [ "$own" = 4 ] && [ "$floor" = 4 ] && [ "${included#hosts/rustc/}" != "$included" ] &&
        [ "${file#hosts/rustc/}" = "$file" ]; }; then
      echo "$file includes $included, from a floor above its own" >&2
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'text/*' 'host/*' 'src/*' 'hosts/*' 'cli/*' 'wasm/*' | grep -E '\.(h|cpp)$')
exit $status
