#!/usr/bin/env bash
# Every C++ source of the tree is as clang-format (with the tree's
# .clang-format) writes it. Reads the committed and staged file list when the
# tree is a git checkout, else every .cc and .h outside build folders.
set -euo pipefail
cd "$1"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cc' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o -path './build-*' -prune \
                         -o \( -name '*.cc' -o -name '*.h' \) -print)
fi
unformatted=()
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "not as clang-format writes them (run clang-format -i on them):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "${#files[@]} sources formatted"
