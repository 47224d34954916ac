#!/usr/bin/env bash
# Every case of the given programs on the shared GL context, run with no X display, fails with
# what is missing; none of them crashes on an entry point that was never loaded. With
# --expect TEXT first, the output must hold TEXT instead.
set -uo pipefail
failed=0
expected="no X display"
if [[ "${1:-}" == --expect ]]; then
    expected=$2
    shift 2
fi
for program in "$@"; do
    out=$(env -u DISPLAY "$program" 2>&1)
    status=$?
    if [[ $status -ne 1 ]]; then
        echo "$program: expected exit status 1, got $status"
        failed=1
    elif [[ "$out" != *"$expected"* ]]; then
        echo "$program: expected '$expected' in:"
        echo "$out"
        failed=1
    fi
done
exit $failed
