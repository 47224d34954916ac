#!/usr/bin/env bash
# The characters in data/ are what tools/make_character.py writes with the options below (the
# lines of tools/make_data.sh):
# runs it into a scratch folder and compares each file with data/'s.
# Usage: character_generator_test.sh <project dir>
set -euo pipefail
project=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
gen="$project/tools/make_character.py"
python3 "$gen" "$out"
python3 "$gen" "$out" --name hero --shirt 150,40,40 --trousers 50,50,70 --hair 30,20,10 --build 1.1 \
    --pattern tunic --cape 40,50,110
python3 "$gen" "$out" --name villager --shirt 90,140,60 --trousers 110,90,60 --hair 160,120,60 --build 0.95 \
    --pattern check --hat
status=0
for f in "$out"/*; do
    name=$(basename "$f")
    if ! cmp -s "$f" "$project/data/$name"; then
        echo "data/$name differs from what tools/make_character.py writes"
        status=1
    fi
done
exit $status
