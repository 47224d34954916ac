#!/usr/bin/env bash
# The link check passes the links the library table allows and fails each library that
# links past its row, naming it and what it links.
set -uo pipefail
check=$1
links=$(mktemp)
trap 'rm -f "$links"' EXIT
failed=0

expect() { # expect pass|fail [text], on the lines given after
    local want=$1 text=$2 out status
    shift 2
    printf '%s\n' "$@" >"$links"
    out=$("$check" "$links" 2>&1)
    status=$?
    if [[ "$want" == pass && $status -ne 0 ]] || [[ "$want" == fail && $status -eq 0 ]]; then
        echo "expected the check to $want on: $*; it said:"
        echo "$out"
        failed=1
    elif [[ -n "$text" && "$out" != *"$text"* ]]; then
        echo "expected '$text' in:"
        echo "$out"
        failed=1
    fi
}

# Links down the table, through rows below, and outside packages.
expect pass "" "base_core|Threads::Threads" "base_scene|base_platform;PNG::PNG;engine_options" \
    "console|script;base_gui" "game|base;gui;console;audio;editor" "editor|base_core;gui"
# Past a row: the language links no GL, the console no toolkit, the editor never the game.
cases=(
    "script|base_core;base_scene=script links base_scene"
    "script|base=script links base"
    "script|\$<LINK_ONLY:\$<BUILD_INTERFACE:base_platform>>=script links base_platform"
    "audio|base_platform=audio links base_platform"
    "console|gui=console links gui"
    "base_gui|gui=base_gui links gui"
    "editor|game=editor links game"
    "base_core|engine=base_core links engine"
    "nothing|base_core=nothing: no row"
)
for c in "${cases[@]}"; do expect fail "${c#*=}" "${c%%=*}"; done

exit $failed
