#!/usr/bin/env bash
# Every case of the given programs on the shared GL context, run with no X display, fails with
# what is missing; none of them crashes on an entry point that was never loaded.
set -uo pipefail
failed=0
for program in "$@"; do
    out=$(env -u DISPLAY "$program" 2>&1)
    status=$?
    if [[ $status -ne 1 ]]; then
        echo "$program: expected exit status 1, got $status"
        failed=1
    elif [[ "$out" != *"no X display"* ]]; then
        echo "$program: expected 'no X display' in:"
        echo "$out"
        failed=1
    fi
done
exit $failed
