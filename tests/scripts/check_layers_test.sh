#!/usr/bin/env bash
# The include direction check passes a tree whose includes point down and fails each
# planted upward include, naming the file and line.
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failed=0

put() {
    mkdir -p "$(dirname "$tree/$1")"
    printf '%s\n' "${@:2}" >"$tree/$1"
}
expect() { # expect pass|fail [text]
    local out status
    out=$("$check" "$tree" 2>&1)
    status=$?
    if [[ "$1" == pass && $status -ne 0 ]] || [[ "$1" == fail && $status -eq 0 ]]; then
        echo "expected the check to $1, it said:"
        echo "$out"
        failed=1
    elif [[ -n "${2:-}" && "$out" != *"$2"* ]]; then
        echo "expected '$2' in:"
        echo "$out"
        failed=1
    fi
}

# A tree that follows the table: each layer includes only what lies below it.
put include/base/vec.h '#pragma once'
put include/base/window.h '#pragma once' '#include <base/vec.h>'
put include/base/texture.h '#pragma once' '#include <base/vec.h>'
put include/base/game.h '#pragma once'
put include/base/sceneitem.h '#pragma once' '#include <base/texture.h>'
put include/gui/widget.h '#pragma once' '#include <base/game.h>'
put base/src/core/vec.cpp '#include <base/vec.h>' '#include <vector>'
put base/src/platform/x11/window.cpp '#include <base/window.h>' '#include "native.h"' '#include <X11/Xlib.h>'
put base/src/platform/x11/native.h '#pragma once' '#include <base/vec.h>'
put base/src/scene/sceneitem.cpp '#include <base/sceneitem.h>' '#include <base/window.h>'
put base/src/app/game.cpp '#include <base/game.h>' '#include <base/sceneitem.h>'
put gui/widget.cpp '#include <gui/widget.h>' '#include <base/game.h>'
put audio/sound.cpp '#include <base/vec.h>'
put include/gui/renderer.h '#pragma once'
put base/src/gui/renderer.cpp '#include <gui/renderer.h>'
put include/script/value.h '#pragma once'
put include/console/console.h '#pragma once' '#include <script/value.h>' '#include <gui/renderer.h>'
put script/console/console.cpp '#include <console/console.h>' '#include <base/game.h>'
put src/main.cpp '#include <gui/widget.h>' '#include <base/game.h>'
# The script library's private interface, which the game may include by its name.
put script/src/value_local.h '#pragma once' '#include <script/value.h>'
put script/src/value.cpp '#include "value_local.h"'
put src/dialogue.cpp '#include <value_local.h>'
expect pass

# Upward includes, each alone in an otherwise clean tree.
plant() { # plant file line... ; expect text
    local file=$1 text=$2
    shift 2
    cp -r "$tree" "$tree.keep"
    put "$file" "$@"
    expect fail "$text"
    rm -rf "$tree"
    mv "$tree.keep" "$tree"
}
plant base/src/core/bad.cpp "base/src/core/bad.cpp:2: core includes base/window.h of platform" \
    '#include <base/vec.h>' '#include <base/window.h>'
plant base/src/platform/bad.cpp "platform includes base/game.h of app" '#include <base/game.h>'
# A header named in no table takes the layer of its source.
plant base/src/scene/bad.cpp "scene includes base/game.h of app" '#include <base/sceneitem.h>' '#  include <base/game.h>'
plant base/src/platform/bad.cpp "platform includes base/sceneitem.h of scene" '#include <base/sceneitem.h>'
# Quoted includes are followed to the folder they reach.
plant base/src/platform/bad.cpp "platform includes ../app/game.cpp of app" '#include "../app/game.cpp"'
plant audio/bad.cpp "audio includes base/window.h of platform" '#include <base/window.h>'
plant script/bad.cpp "script includes gui/widget.h of gui" '#include <gui/widget.h>'
# The language stays below the console that draws it.
plant script/src/bad.cpp "script includes console/console.h of console" '#include <console/console.h>'
plant script/src/bad.cpp "script includes gui/renderer.h of base_gui" '#include <gui/renderer.h>'
# The language links the core alone, so it includes no window or model either.
plant script/src/bad.cpp "script includes base/window.h of platform" '#include <base/window.h>'
plant script/src/bad.cpp "script includes base/game.h of app" '#include <base/game.h>'
plant script/console/bad.cpp "console includes gui/widget.h of gui" '#include <gui/widget.h>'
plant editor/bad.cpp "editor includes ../src/main.cpp of game" '#include "../src/main.cpp"'
plant base/src/gui/bad.cpp "base_gui includes gui/widget.h of gui" '#include <gui/widget.h>'
# A private interface reaches only the layers its row names.
plant gui/bad.cpp "gui/bad.cpp:1: gui includes value_local.h, a private header of script" '#include <value_local.h>'
plant audio/bad.cpp "audio includes value_local.h, a private header of script" '#include <value_local.h>'
# Public headers are checked too, and one without a layer is an error.
plant include/base/vec2.h "include/base/vec2.h: no layer known" '#pragma once'
expect pass

exit $failed
