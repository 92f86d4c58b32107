#!/usr/bin/env bash
# `make deb`'s package from a fresh clone of what is committed: lintian
# finds no error (make-deb fails otherwise), and the package, unpacked with
# dpkg -x and used from outside any tree, holds the programs, their manual
# pages and completion, the scenes, the docs with a machine-readable
# copyright, and the Python package where Debian's python3 reads; the demo
# walk runs through the installed programs. The Python package's folder is
# chosen from the prefix given at install time. Exit 77 (skipped) without
# the package tools.
set -euo pipefail
source_dir=$1
for tool in git cpack dpkg-deb dpkg-buildflags dpkg-shlibdeps lintian man \
            gzip python3; do
  command -v "$tool" >/dev/null ||
    { echo "no $tool: the package is not built (apt-get install dpkg-dev lintian man-db)"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/pelmot-deb-XXXXXX")
runner=
cleanup() {
  [[ -n $runner ]] && kill "$runner" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "deb: $*"; exit 1; }

git clone --quiet --no-hardlinks "$source_dir" "$work/src"
package=$("$work/src/tools/deb/make-deb" "$work/build" 2>"$work/lintian" | tail -1) ||
  fail "make-deb: $(cat "$work/lintian")"
[[ $(basename "$package") == pelmot-runner_*_*.deb ]] || fail "package $package"
depends=$(dpkg-deb -f "$package" Depends)
packaged=$(dpkg-deb -f "$package" Version)
for library in libc6 libstdc++6 libexpat1 libplist3 libutf8proc2; do
  [[ $depends == *"$library "* ]] || fail "Depends lacks $library: $depends"
done
# Runtime libraries only: no development package, no build tool.
[[ $depends != *-dev* && $depends != *cmake* ]] || fail "Depends: $depends"

root=$work/root
dpkg -x "$package" "$root"
usr=$root/usr
for file in bin/pelmot-runner bin/pelmot bin/pelmot-scene \
            share/man/man1/pelmot.1.gz share/man/man1/pelmot-runner.1.gz \
            share/man/man1/pelmot-scene.1.gz \
            share/bash-completion/completions/pelmot \
            share/pelmot-runner/scenes/demo.json \
            share/pelmot-runner/scenes/scene.schema.json \
            share/doc/pelmot-runner/README.md \
            share/doc/pelmot-runner/CHANGELOG.md \
            share/doc/pelmot-runner/changelog.gz \
            share/doc/pelmot-runner/docs/reference.md \
            lib/python3/dist-packages/pelmot/__init__.py; do
  [[ -e $usr/$file ]] || fail "missing /usr/$file"
done
copyright=$usr/share/doc/pelmot-runner/copyright
head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "copyright is not machine-readable"
grep -q '^License: Apache-2.0$' "$copyright" || fail "no SPDX licence line"

# The Python package's folder comes from the prefix given at install time,
# not the one the build was made for (/usr).
version=$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
DESTDIR=$work/d cmake --install "$work/build" --prefix /usr/local >/dev/null
[[ -f $work/d/usr/local/lib/python$version/dist-packages/pelmot/__init__.py ]] ||
  fail "--prefix /usr/local: not in lib/python$version/dist-packages"
cmake --install "$work/build" --prefix "$work/opt" >/dev/null
[[ -f $work/opt/lib/python$version/dist-packages/pelmot/_installed.py ]] ||
  fail "--prefix $work/opt: not in lib/python$version/dist-packages"

# Used from outside any tree: the clone and its build are gone.
rm -rf "$work/src" "$work/build"
cd "$work"
[[ $("$usr/bin/pelmot" --version) == "pelmot $packaged" ]] ||
  fail "pelmot --version: $("$usr/bin/pelmot" --version)"
for page in pelmot pelmot-runner pelmot-scene; do
  MANPATH=$usr/share/man MANPAGER=cat MANWIDTH=100 man "$page" 2>/dev/null |
    grep "^SYNOPSIS" >/dev/null || fail "man $page shows no synopsis"
done
export PYTHONPATH=$usr/lib/python3/dist-packages
found=$(python3 -B -c 'import pelmot; print(pelmot.__file__); print(pelmot.find_program())')
[[ $found == "$PYTHONPATH/pelmot/__init__.py"$'\n'"$usr/bin/pelmot-runner" ]] ||
  fail "python3 -c 'import pelmot': $found"
python3 -B -c '
import pelmot
with pelmot.Runner(fast=True) as runner:
    assert runner.client.tap(0, "Allow")["tapped"] == "Allow"
' || fail "the installed Python package could not drive the installed runner"

# The demo walk through the installed programs.
socket=$work/s
"$usr/bin/pelmot-runner" --fast --socket "$socket" 2>/dev/null &
runner=$!
pelmot() { "$usr/bin/pelmot" --socket "$socket" "$@"; }
pelmot --timeout 10 wait >/dev/null || fail "the installed runner does not answer"
window=0,0,390,844
pelmot read | grep -q '"identifier":"notificationsAlert"' || fail "read"
pelmot tap 0 Allow | grep -q '"tapped":"Allow"' || fail "tap"
pelmot read-app com.example.shop "$window" | grep -q '"label":"Sign in"' || fail "read-app"
pelmot type-app com.example.shop "$window" 0 Email ada@example.org |
  grep -q '"typed":"Email"' || fail "type-app"
pelmot tap-app com.example.shop "$window" 0 "Sign in" >/dev/null || fail "tap-app"
pelmot read-sheet com.example.shop | grep -q '"not_now"' || fail "read-sheet"
pelmot tap-sheet com.example.shop 0 "Not Now" >/dev/null || fail "tap-sheet"
pelmot quit >/dev/null
wait "$runner" || fail "the runner's exit status"
runner=
"$usr/bin/pelmot-scene" check "$usr/share/pelmot-runner/scenes/demo.json" >/dev/null ||
  fail "pelmot-scene check of the installed demo"

echo "package: ok ($(basename "$package"))"
