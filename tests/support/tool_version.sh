#!/bin/sh
# SPDX-License-Identifier: MIT
# varno --version: the tool's version, the version that the library it
# loaded carries in itself with that library's file, and the licence. A
# copy of the library whose version note says another version, loaded in
# its place, is named with that version: the line is the library's, not the
# headers' the tool was built with.
#   tool_version.sh TOOL LIBRARY VERSION
set -eu
tool=$1
library=$2
version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
licence="MIT License, Copyright (c) 2026 The Varno-6 developers"

same() {
    [ "$1" = "$2" ] || { printf 'varno --version printed:\n%s\nnot:\n%s\n' "$1" "$2"; exit 1; }
}

same "$("$tool" --version)" "varno $version
libVarno-6 $version ($library)
$licence"

# The same length, so the note stays well formed.
other=$(printf '%s' "$version" | sed 's/^[0-9]/9/')
perl -0777 -pe "s/\\Q$version\\E\\0/$other\\0/g" "$library" >"$scratch/libVarno-6.so"
cmp -s "$library" "$scratch/libVarno-6.so" && { echo "the library holds no version note"; exit 1; }
same "$(LD_LIBRARY_PATH=$scratch "$tool" --version)" "varno $version
libVarno-6 $other ($scratch/libVarno-6.so)
$licence"
echo "varno --version names the loaded library's version and file"
