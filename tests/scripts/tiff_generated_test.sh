#!/usr/bin/env bash
# The TIFF test files and fuzz seeds are what tools/make_tiff_fixtures.py writes, and
# data/terrain.tif is what make_terrain writes, but for its date field (bytes 238 to 257).
# Usage: tiff_generated_test.sh <project dir> <make_terrain program>
set -euo pipefail
project=$1
make_terrain=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
python3 "$project/tools/make_tiff_fixtures.py" "$out/fixtures"
status=0
for folder in tests/data/tiff tests/fuzz/corpus/tiff; do
    for f in "$out"/fixtures/*; do
        name=$(basename "$f")
        if ! cmp -s "$f" "$project/$folder/$name"; then
            echo "$folder/$name differs from what tools/make_tiff_fixtures.py writes"
            status=1
        fi
    done
done
"$make_terrain" "$out/terrain.tif" >/dev/null
theirs=$project/data/terrain.tif
if ! cmp -s <(head -c 238 "$out/terrain.tif") <(head -c 238 "$theirs") ||
    ! cmp -s <(tail -c +259 "$out/terrain.tif") <(tail -c +259 "$theirs"); then
    echo "data/terrain.tif differs from what make_terrain writes"
    status=1
fi
exit $status
