#!/usr/bin/env bash
# The grass texture and the density map in data/ are what tools/make_foliage.py writes.
# Usage: foliage_generated_test.sh <project dir>
set -euo pipefail
project=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
python3 "$project/tools/make_foliage.py" "$out"
status=0
for f in "$out"/*; do
    name=$(basename "$f")
    if ! cmp -s "$f" "$project/data/$name"; then
        echo "data/$name differs from what tools/make_foliage.py writes"
        status=1
    fi
done
exit $status
