#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from the repository's .clang-format; lists the files.
#   check-format.sh          check
#   check-format.sh --fix    format them in place
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.h' '*.hpp' '*.c' '*.cpp')
if [[ "${1:-}" == "--fix" ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format -i
  exit 0
fi
unformatted=()
while IFS= read -r file; do unformatted+=("$file"); done < <(
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format --dry-run 2>&1 |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: .*/\1/p' | sort -u)
if ((${#unformatted[@]})); then
  printf '%s\n' "${unformatted[@]}"
  echo "${#unformatted[@]} of ${#files[@]} C++ files differ from .clang-format (scripts/check-format.sh --fix formats them)"
  exit 1
fi
echo "formatting: ${#files[@]} C++ files as .clang-format says"
