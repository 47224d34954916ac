#!/usr/bin/env bash
# Rewrites the generated look and sound of data/: props, characters, foliage and ground
# textures, and, with a build folder that has make_sounds (default build/), the sounds.
# The heightmap has its own command (make_terrain), as its file carries the date.
# Usage: tools/make_data.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
data=$root/data
python3 "$root/tools/make_props.py" "$data"
python3 "$root/tools/make_foliage.py" "$data"
gen="$root/tools/make_character.py"
python3 "$gen" "$data"
python3 "$gen" "$data" --name hero --shirt 150,40,40 --trousers 50,50,70 --hair 30,20,10 --build 1.1 \
    --pattern tunic --cape 40,50,110
python3 "$gen" "$data" --name villager --shirt 90,140,60 --trousers 110,90,60 --hair 160,120,60 --build 0.95 \
    --pattern check --hat
if [[ -x "$build/tools/make_sounds" ]]; then
    "$build/tools/make_sounds" "$data" "$root/tests/fuzz/corpus"
else
    echo "No $build/tools/make_sounds: the sounds are left as they are"
fi
