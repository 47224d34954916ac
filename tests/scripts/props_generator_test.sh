#!/usr/bin/env bash
# The props in data/ are what tools/make_props.py writes: runs it into a scratch folder and
# compares every file it wrote with data/'s. Usage: props_generator_test.sh <project dir>
set -euo pipefail
project=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
python3 "$project/tools/make_props.py" "$out"
status=0
for f in "$out"/*; do
    name=$(basename "$f")
    if ! cmp -s "$f" "$project/data/$name"; then
        echo "data/$name differs from what tools/make_props.py writes"
        status=1
    fi
done
exit $status
