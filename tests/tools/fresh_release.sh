#!/usr/bin/env bash
# A packager's path on a fresh clone: a Release build of what is installed
# (the libraries, the three programs and the scenes; no tests, benchmarks or
# fuzz targets, which the plain build has built already), warnings made
# errors so that a new warning at -O3 shows here, then `cmake --install` into
# a prefix, which must hold the programs with their manual pages and bash
# completion, and the scenes, and an installed runner that serves its demo
# scene's system root.
set -euo pipefail
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/pelmot-release-XXXXXX")
trap 'rm -rf "$work"' EXIT

git clone --quiet --no-hardlinks "$source_dir" "$work/src"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DPELMOT_WERROR=ON -DPELMOT_TESTS=OFF -DPELMOT_BENCHMARKS=OFF \
      -DPELMOT_FUZZ=OFF -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
cmake --build "$work/build" -j "$(nproc)" >/dev/null
cmake --install "$work/build" >/dev/null

prefix=$work/prefix
for program in pelmot-runner pelmot pelmot-scene; do
  test -x "$prefix/bin/$program" || { echo "missing bin/$program"; exit 1; }
  page=$prefix/share/man/man1/$program.1
  test -f "$page" || { echo "missing share/man/man1/$program.1"; exit 1; }
  test -f "$prefix/share/bash-completion/completions/$program" ||
    { echo "missing share/bash-completion/completions/$program"; exit 1; }
  # grep reads the whole page: with -q it would stop at the first match, and
  # under pipefail the writers' broken pipe would fail a long page.
  MANWIDTH=200 MANPAGER=cat man -l "$page" 2>/dev/null | col -b |
    grep "^SYNOPSIS" >/dev/null || { echo "no synopsis in $page"; exit 1; }
done
scenes=$prefix/share/pelmot-runner/scenes
for file in demo.json save-password.json scene.schema.json \
            root/System/Library/PrivateFrameworks/AutoFillUI.framework/Info.plist; do
  test -f "$scenes/$file" || { echo "missing share/pelmot-runner/scenes/$file"; exit 1; }
done
"$prefix/bin/pelmot-scene" check "$scenes/demo.json" >/dev/null
"$prefix/bin/pelmot-runner" --version | grep -q '^pelmot-runner '

# The installed runner finds the installed system root once the source tree
# it was built from is gone.
rm -rf "$work/src" "$work/build"
socket=$work/s
PELMOT_RUNNER_SOCKET=$socket "$prefix/bin/pelmot-runner" \
    --scene "$scenes/save-password.json" &
runner=$!
"$prefix/bin/pelmot" --socket "$socket" --timeout 10 wait >/dev/null
reply=$("$prefix/bin/pelmot" --socket "$socket" read-sheet com.example.shop || true)
"$prefix/bin/pelmot" --socket "$socket" quit >/dev/null
wait "$runner"
echo "$reply" | grep -q '"not_now"' || { echo "no not_now in: $reply"; exit 1; }
echo "release build, install and installed scenes: ok"
