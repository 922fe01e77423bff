#!/usr/bin/env bash
# Checks that every C++ source follows .clang-format.
set -uo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
bad=0
for f in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: $f"
        bad=$((bad + 1))
    fi
done
echo "format: $((${#files[@]} - bad)) passed, $bad failed"
[ "$bad" -eq 0 ]
