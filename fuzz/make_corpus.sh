#!/usr/bin/env bash
# Rewrite the seed corpora of the fuzz targets: record files written by the
# sample writer (mkrec), the fields of those files as in-memory label and data
# words for recup2, and card files for the card stage.
#   fuzz/make_corpus.sh BUILD_DIR    (BUILD_DIR holds tools/mkrec)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mkrec="$(cd "$1" && pwd)/tools/mkrec"
rec="$here/corpus/records" up="$here/corpus/recup2" cards="$here/corpus/cards"
mkdir -p "$rec" "$up" "$cards"

# Record files: every density, both byte orders, every grid, superlabels, zonal profiles.
"$mkrec" "$rec/reg_d0.rec" --nlon 9 --nlat 5 --density 0
"$mkrec" "$rec/reg_d1.rec" --nlon 9 --nlat 5 --density 1
"$mkrec" "$rec/reg_d2_two.rec" --nlon 9 --nlat 5 --density 2 --nrec 2
"$mkrec" "$rec/reg_d3.rec" --nlon 9 --nlat 5 --density 3 --field linear
"$mkrec" "$rec/reg_d4_big.rec" --nlon 9 --nlat 5 --density 4 --big
"$mkrec" "$rec/gauss_d4.rec" --grid gauss --nlon 8 --nlat 4 --density 4 --cyclic 0
"$mkrec" "$rec/shift_missing_d2.rec" --grid shift --nlon 18 --nlat 9 --latshift 5 --lonshift 10 \
  --missing --spval -999 --density 2
"$mkrec" "$rec/zonal_d2.rec" --field zonal --nlat 7 --density 2
"$mkrec" "$rec/superlabel.rec" --superlabel "A SUPERLABEL OF THE SAMPLE FILE" --nlon 4 --nlat 3

# recup2 inputs: each field of the little-endian files as the reader leaves it
# in memory (kind and name words, and the text of superlabels, byte-reversed),
# and the same data under the complex kinds.
python3 - "$rec" "$up" <<'PY'
import os, struct, sys
src, dst = sys.argv[1], sys.argv[2]
def records(b):
    p = 0
    while p < len(b):
        n = struct.unpack_from('<i', b, p)[0]
        yield b[p + 4:p + 4 + n]
        p += n + 8
def rev(w):
    return w[::-1]
for f in sorted(os.listdir(src)):
    if 'big' in f:
        continue
    rs = list(records(open(os.path.join(src, f), 'rb').read()))
    for k in range(0, len(rs), 2):
        lab = [rs[k][8 * i:8 * i + 8] for i in range(8)]
        lab[0], lab[2] = rev(lab[0]), rev(lab[2])
        data = rs[k + 1]
        kind = lab[0][:4]
        if kind in (b'LABL', b'CHAR'):
            data = b''.join(rev(data[i:i + 8]) for i in range(0, len(data), 8))
        stem = f.split('.')[0] + '_' + str(k // 2)
        open(os.path.join(dst, stem + '.bin'), 'wb').write(b''.join(lab) + data)
        if kind != b'GRID':
            continue
        w5, w6 = struct.unpack('<q', lab[4])[0], struct.unpack('<q', lab[5])[0]
        dens = abs(struct.unpack('<q', lab[7])[0])
        if (w5 * w6) % 2:
            continue
        # Half the first dimension, doubled value count: the same data length
        # (plus the separate first value of a packed "SPEC" record).
        for kname in (b'SPEC', b'FOUR'):
            l2 = list(lab)
            l2[0] = kname + b'    '
            l2[4] = struct.pack('<q', w5 * w6 // 2)
            l2[5] = struct.pack('<q', 1)
            l2[6] = struct.pack('<q', 2030 if kname == b'SPEC' else 0)
            extra = data[:8] if (kname == b'SPEC' and dens >= 2) else b''
            open(os.path.join(dst, stem + '_' + kname.decode().lower() + '.bin'), 'wb').write(b''.join(l2) + data + extra)
PY

# Card files.
card1() {  # nlg nlat nocyc kind npkgg spvalc shftlt shftlg islbl ifld
  printf '%10s%5d%5d%2d%3d%5d%10s%10s%10s%5d%5d\n' "" "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8" "$9" "${10}"
}
reals() {  # a card of up to seven reals in the list layout
  local c; c=$(printf '%10s' "")
  for v in "$@"; do c+=$(printf '%10s' "$v"); done
  printf '%s\n' "$c"
}
cp "$here/../examples/bilinear_gauss64.cards" "$cards/gauss_bilinear.cards"
card1 -36 19 0 1 0 1.E38 0. 0. 1 0 >"$cards/regular_labels.cards"
{ card1 144 -72 0 3 2 1.E38 0. 0. 0 0; reals 0.5 0.0; } >"$cards/shifted_bicubic.cards"
{ card1 -36 -5 0 5 0 1.E38 0. 0. 0 0; printf '%10s%10s%10s%5d\n' "" 0. 0. 0; reals -60 -30 0 30 60; } \
  >"$cards/custom_lats_area.cards"
{ card1 -4 -3 1 6 4 1.E38 0. 0. 0 0; printf '%10s%10s%10s%5d\n' "" -0.5 0. 1; reals -45 0 45; reals 10 20 30 50; } \
  >"$cards/custom_both_gauss_in.cards"
{ card1 -12 -7 0 1 0 1.E38 0. 0. 0 1; printf '%10s%10s%10s%5d\n' "" 0. 0. 1
  reals -80 -50 -20 0 20 50 80; reals; } >"$cards/custom_seven_lats.cards"
card1 64 32 2 -3 0 -999. 1.5 2.5 0 0 >"$cards/shifted_input.cards"
card1 -72 37 0 2 0 1.0E38 0. 0. 0 2 >"$cards/pair.cards"
printf '%10s%5s%5s%2s%3s%5s%10s\n' "" "  1 0" "-1 8 " " 1" " -5" "    1" " 1.5D+03" >"$cards/blanks_in_fields.cards"

# NetCDF files for zolka-nc's input path: small versions of the files the
# zolka-nc tests write (BUILD_DIR/tests/test_ncdriver writes them when asked).
ZOLKA_NC_CORPUS="$here/corpus/netcdf" "$(cd "$1" && pwd)/tests/test_ncdriver" --gtest_filter='Corpus.*' >/dev/null
