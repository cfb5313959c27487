#!/bin/sh
# tests/install/manual_examples.sh PAGE BIN WORK: runs the shell examples of the manual page's
# EXAMPLES section, as the page shows them (taken from the page itself, its roff escapes undone),
# one after the other in one folder, with BIN (vornaxel and make_sample) first on the PATH. The
# folder starts with what they expect: walk.ANM, six pictures of walk in ../anims, and
# frame01.png ... frame08.png with far more than 256 colours among them. Every example must succeed; then the pictures of the new anim
# must come back from it with the pixels they went in with. Reported as skipped without
# ImageMagick or netpbm, or failed with VX_INTEROP_REQUIRED=1.
set -u
page=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") bin=$(cd "$2" && pwd) work=$3
missing=
for tool in convert mogrify identify pcxtoppm pnmtopng pngtopnm pnmremap pnmcolormap pamdepth ppmtopcx pnmfile; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  if [ "${VX_INTEROP_REQUIRED:-0}" = 1 ]; then
    echo "missing:$missing (packages imagemagick, netpbm)"
    exit 1
  fi
  echo "[  SKIPPED ] the examples need$missing (packages imagemagick, netpbm)"
  exit 0
fi
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work/run" || fail "cannot make $work/run"
work=$(cd "$work" && pwd)
cd "$work/run" || exit 1
PATH=$bin:$PATH
export PATH
"$bin/make_sample" walk 6 >/dev/null && vornaxel j walk >/dev/null && rm -f walk0*.PCX || fail "no walk.ANM"
mkdir ../anims && (cd ../anims && "$bin/make_sample" walk 6 >/dev/null) || fail "no pictures in ../anims"
n=1
while [ $n -le 8 ]; do
  convert -size 320x200 -seed $n plasma:fractal "frame0$n.png" || fail "convert could not make frame0$n.png"
  n=$((n + 1))
done

# The examples, unescaped: \- is -, \(aq is ', \e is \, \& and font changes are nothing.
awk -v dir="$work" '
  /^\.SH / { inExamples = ($0 ~ /^\.SH EXAMPLES/); next }
  inExamples && /^\.EX/ { inBlock = 1; ++count; file = dir "/example" count ".sh"; printf "" > file; next }
  inExamples && /^\.EE/ { inBlock = 0; close(file); next }
  inExamples && inBlock {
    line = $0
    gsub(/\\-/, "-", line); gsub(/\\\(aq/, "\047", line); gsub(/\\&/, "", line)
    gsub(/\\f[IBRP]/, "", line); gsub(/\\e/, "\\", line)
    print line >> file
  }
' "$page"
[ -f "$work/example1.sh" ] || fail "no example in the EXAMPLES section of $page"

# A failure anywhere in a pipeline counts, where the shell can tell.
shell="sh -e"
command -v bash >/dev/null 2>&1 && shell="bash -e -o pipefail"
n=1
while [ -f "$work/example$n.sh" ]; do
  if ! $shell "$work/example$n.sh" </dev/null >"$work/example$n.out" 2>&1; then
    echo "FAILED: example $n of the manual page:"
    sed 's/^/    /' "$work/example$n.sh"
    echo "  printed:"
    sed 's/^/    /' "$work/example$n.out"
    exit 1
  fi
  printf 'example %s: ran (%s)\n' "$n" "$(sed -n '1p' "$work/example$n.sh")"
  n=$((n + 1))
done

# What the examples made: PNG pictures of the split, and a new anim of all eight frames whose
# pictures split back with the pixels the join was given.
[ "$(identify -format %m walk0001.png)" = PNG ] || fail "walk0001.png is no PNG"
# ImageMagick's PNG pictures have square pixels (netpbm warns of any others).
warning=$(pngtopnm walk0002.png 2>&1 >/dev/null)
[ -z "$warning" ] || fail "pngtopnm walk0002.png: $warning"
[ -f newanim.ANM ] || fail "no newanim.ANM"
mkdir back && mv newanim.ANM back/ && cd back || exit 1
vornaxel newanim >/dev/null || fail "newanim.ANM does not split"
[ -f newa0008.PCX ] && [ ! -f newa0009.PCX ] || fail "newanim.ANM does not hold the 8 pictures: $(ls)"
for picture in newa0*.PCX; do
  pcxtoppm "$picture" >split.ppm 2>/dev/null && pcxtoppm "../$picture" >joined.ppm 2>/dev/null &&
    cmp -s split.ppm joined.ppm || fail "$picture comes back from newanim.ANM with other pixels"
done
echo "the examples made the anim of 8 frames from pictures with $(for f in ../frame0*.png; do pngtopnm "$f" 2>/dev/null; done | pnmcolormap all 2>/dev/null | pnmfile | sed 's/.*, \([0-9]*\) by.*/\1/') colours"
rm -rf "$work"
