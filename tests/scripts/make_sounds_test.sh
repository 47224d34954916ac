#!/usr/bin/env bash
# The sound generator creates the folders it writes into, and reports a folder it cannot make.
set -uo pipefail
make_sounds=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
if ! "$make_sounds" "$dir/new/data" "$dir/new/corpus" >"$dir/out" 2>&1; then
    echo "make_sounds failed on new folders:"; cat "$dir/out"; failed=1
fi
for f in new/data/music.ogg new/data/hit.wav new/corpus/wav/list.wav new/corpus/ogg/stereo.ogg; do
    [[ -s "$dir/$f" ]] || { echo "missing $f"; failed=1; }
done
# A file where a folder should be.
touch "$dir/file"
out=$("$make_sounds" "$dir/file/data" 2>&1)
status=$?
[[ $status -eq 1 ]] || { echo "expected exit status 1, got $status"; failed=1; }
[[ "$out" == *"Error: cannot write $dir/file/data/music.ogg"* ]] || { echo "unexpected output: $out"; failed=1; }
exit $failed
