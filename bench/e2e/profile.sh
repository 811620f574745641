#!/usr/bin/env bash
# Per-stage profile of zolka on the end-to-end benchmark's fields.
#
#   bench/e2e/profile.sh [NFIELDS]        (default 300)
#
# Builds a copy with -g (release flags otherwise) in build-prof, writes the
# three field sets of run.sh, records each method on each with
# `perf record --call-graph dwarf` and prints the CPU microseconds per field
# spent reading, unpacking, interpolating (split by routine), packing and
# writing: each sample goes to the innermost frame of its call chain that
# belongs to a stage. Needs perf (Debian: linux-perf) and python3.
# Environment: WORK (/tmp/zolka-prof), BUILD (build-prof), FREQ (2000 Hz).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
N=${1:-300}
WORK=${WORK:-/tmp/zolka-prof}
BUILD=${BUILD:-$ROOT/build-prof}
FREQ=${FREQ:-2000}
command -v perf >/dev/null || { echo "profile.sh: perf is missing (apt-get install linux-perf)" >&2; exit 1; }

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_CXX_FLAGS=-g -DZOLKA_TESTS=OFF -DZOLKA_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target zolka mkrec -j2 >/dev/null
mkdir -p "$WORK"
trap 'rm -f "$WORK"/*.rec "$WORK"/p.data*' EXIT

cat >"$WORK/stages.py" <<'EOF'
import re, sys, collections
freq, nf = float(sys.argv[1]), float(sys.argv[2])
stages = [
    ('read', r'zolka::(rdbuf|recget|rdskip|unit_read|unit_remaining|unit_skip)\b|ksys_read|ksys_lseek|newfstatat'),
    ('unpack', r'zolka::(recup2|ieeeup|decodr2)\b|unpack_pairs|get_codes'),
    ('pack', r'zolka::(recpk2|ieeepk|encodr2)\b|put_codes|holds_missing'),
    ('write', r'zolka::(wrtbuf|recput|unit_write)\b|ksys_write|ftruncate'),
    ('interp', r'zolka::(ggigg|ggiggw)\b|zolka::interpolation::|column_range|extended'),
    ('tovren', r'zolka::tovren\b'),
]
parts = ['column_range', 'stencil', 'cubic_sum', 'bicubic_value', 'corners', 'bilinear_value', 'extended',
         'ggiggw', 'ggigg']
stages = [(n, re.compile(p)) for n, p in stages]
count, part, total = collections.Counter(), collections.Counter(), 0

def classify(fr):
    for f in fr:
        for n, p in stages:
            if p.search(f):
                if n == 'tovren':
                    n = 'pack' if any('recpk2' in g for g in fr) else 'unpack'
                if n == 'interp':
                    part[next((q for q in parts if any(q in g for g in fr)), 'other')] += 1
                return n
    return 'other'

frames = []
for line in list(sys.stdin) + ['']:
    if line.strip():
        bits = line.split(None, 1)
        if len(bits) == 2: frames.append(bits[1].strip())
        continue
    if frames:
        total += 1
        count[classify(frames)] += 1
    frames = []
us = lambda c: round(c / freq / nf * 1e6)
print(f'{us(total):5d} us/field:', '  '.join(f'{k} {us(count[k])}' for k in
      ['read', 'unpack', 'interp', 'pack', 'write', 'other']))
print('      interpolation:', '  '.join(f'{k} {us(v)}' for k, v in part.most_common()))
EOF

for k in 1 3 5; do
  printf '%10s%5d%5d%2d%3d%5d%10s%10s%10s%5d%5d\n' "" 192 96 0 $k 0 "1.E38" "0." "0." 1 0 >"$WORK/kind$k.cards"
done
declare -A MKOPT=([d2]="--density 2" [d1]="--density 1" [mv]="--density 1 --moving")
declare -A MNAME=([1]=bilinear [3]=bicubic [5]=area-weighted)
for s in d2 d1 mv; do
  # shellcheck disable=SC2086
  "$BUILD/tools/mkrec" "$WORK/$s.rec" --nlon 360 --nlat 181 --nrec "$N" ${MKOPT[$s]}
  cat "$WORK/$s.rec" >/dev/null
  for k in 1 3 5; do
    rm -f "$WORK/out.rec"
    perf record -q -F "$FREQ" --call-graph dwarf,16384 -o "$WORK/p.data" \
      "$BUILD/bin/zolka" "$WORK/$s.rec" "$WORK/out.rec" input="$WORK/kind$k.cards" >/dev/null 2>&1
    echo "$s (${MKOPT[$s]}), ${MNAME[$k]}:"
    perf script -i "$WORK/p.data" -F ip,sym 2>/dev/null | python3 "$WORK/stages.py" "$FREQ" "$N"
  done
done
rm -f "$WORK/out.rec"
