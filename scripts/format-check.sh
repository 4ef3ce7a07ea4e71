#!/usr/bin/env bash
# Every C and C++ file the project tracks is laid out as .clang-format says; prints the files that
# are not and fails. `bash scripts/format-check.sh --fix` formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One clang-format per batch of files, a batch per core; only when one fails is each file asked
# alone, to name those that are not laid out.
bad=()
if ! printf '%s\0' "${files[@]}" |
  xargs -0 -r -P "$(nproc)" -n 32 clang-format --dry-run --Werror >/dev/null 2>&1; then
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  ((${#bad[@]})) || bad=("(clang-format failed; none of the files alone)")
fi
if ((${#bad[@]})); then
  printf 'Not formatted (bash scripts/format-check.sh --fix):\n' >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
