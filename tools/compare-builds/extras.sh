#!/usr/bin/env bash
# The calls the test suite does not make, run by `tools/compare-builds.sh
# record` through BUILD's programs (the wrappers that log them) in WORK:
#
#   extras.sh BUILD SOURCE WORK
#
# - the README's commands: the main job, the plot example, the local
#   zolka-batch example, the zolka-nc examples (on small files made here with
#   ncgen under the names the README uses) and the record crossings;
# - --help (and -h, -V) of every command, and each program without arguments;
# - every card file of examples/, named on the command line and from the card
#   deck Input_Cards;
# - the benchmark's inputs (bench/nc/mkfields: 1440 x 721 floats, complete and
#   under the moving mask, 3 steps; and NetCDF-4 chunked across steps) through
#   each method and target of bench/nc/run.sh at -P 1 and 2, and bench/e2e's
#   record files (3 fields each) through each method;
# - for each subcommand and the regridding runs, normal runs and errors that
#   no test makes, and the options no test uses.
# A call's exit status does not matter here (errors are wanted); a set-up
# step that fails ends the script.
set -euo pipefail
(($# == 3)) || { echo "usage: extras.sh BUILD SOURCE WORK" >&2; exit 2; }
B=$1 S=$2 W=$3
Z=$B/bin/zolka
N=$B/bin/zolka-nc
MKREC=$B/tools/mkrec

call() {  # one call of a program, its status shown in the log
  local st=0
  "$@" </dev/null >/dev/null 2>&1 || st=$?
  echo "[$st] $(basename "$1") ${*:2}"
}
step() { echo "== $*"; }

# A small CF file in CDL, compiled by ncgen: NAME is the file's name, the rest
# describes it (see the calls below).
#   cdl_file OUT KIND NX NY NT
# KIND era5: t2m packed in shorts, latitudes 90 to -90, longitude/latitude;
#      cmip6: tas, pr and the wind ua, va (eastward_wind, northward_wind), cell
#      centres at half steps with lat_bnds and lon_bnds, a patch of _FillValue
#      in pr.
cdl_file() {
  local out=$1 kind=$2 nx=$3 ny=$4 nt=$5
  awk -v kind="$kind" -v nx="$nx" -v ny="$ny" -v nt="$nt" -v name="${out##*/}" '
    function seq(a, d, n,   i, s) { s = ""; for (i = 0; i < n; i++) s = s (i ? ", " : "") (a + i * d); return s }
    function field(k, scale, off, miss,   t, j, i, s, v, lat, lon) {
      s = ""
      for (t = 0; t < nt; t++) for (j = 0; j < ny; j++) for (i = 0; i < nx; i++) {
        lat = y0 + j * dy; lon = i * dx
        v = off + scale * (cos(lat * 0.0174533) * (1 + 0.3 * sin((lon + 10 * t) * 0.0349066)) + 0.1 * k)
        if (miss && lat > 10 && lat < 40 && lon > 40 && lon < 90) v = "_"
        else if (kind == "era5") v = int((v - 273.15) / 0.01)
        else v = sprintf("%.6g", v)
        s = s ((t || j || i) ? ", " : "") v
      }
      return s
    }
    BEGIN {
      sub(/\.nc$/, "", name)
      dx = 360 / nx
      if (kind == "era5") { y0 = 90; dy = -180 / (ny - 1) } else { dy = 180 / ny; y0 = -90 + dy / 2 }
      print "netcdf " name " {"
      print "dimensions:"
      print "  time = UNLIMITED ;"
      if (kind == "era5") { print "  latitude = " ny " ;"; print "  longitude = " nx " ;" }
      else { print "  lat = " ny " ;"; print "  lon = " nx " ;"; print "  bnds = 2 ;" }
      print "variables:"
      print "  double time(time) ;"
      print "    time:units = \"hours since 2000-01-01 00:00:00\" ;"
      print "    time:calendar = \"standard\" ;"
      if (kind == "era5") {
        print "  float latitude(latitude) ;"
        print "    latitude:units = \"degrees_north\" ;"
        print "  float longitude(longitude) ;"
        print "    longitude:units = \"degrees_east\" ;"
        print "  short t2m(time, latitude, longitude) ;"
        print "    t2m:scale_factor = 0.01 ;"
        print "    t2m:add_offset = 273.15 ;"
        print "    t2m:_FillValue = -32767s ;"
        print "    t2m:units = \"K\" ;"
        print "    t2m:long_name = \"2 metre temperature\" ;"
        print "// global attributes:"
        print "  :Conventions = \"CF-1.6\" ;"
        print "  :history = \"made by extras.sh\" ;"
        print "data:"
        print " time = " seq(0, 1, nt) " ;"
        print " latitude = " seq(90, dy, ny) " ;"
        print " longitude = " seq(0, dx, nx) " ;"
        print " t2m = " field(0, 30, 250, 0) " ;"
      } else {
        print "  double lat(lat) ;"
        print "    lat:units = \"degrees_north\" ;"
        print "    lat:standard_name = \"latitude\" ;"
        print "    lat:bounds = \"lat_bnds\" ;"
        print "  double lat_bnds(lat, bnds) ;"
        print "  double lon(lon) ;"
        print "    lon:units = \"degrees_east\" ;"
        print "    lon:standard_name = \"longitude\" ;"
        print "    lon:bounds = \"lon_bnds\" ;"
        print "  double lon_bnds(lon, bnds) ;"
        print "  float tas(time, lat, lon) ;"
        print "    tas:units = \"K\" ;"
        print "    tas:standard_name = \"air_temperature\" ;"
        print "  float pr(time, lat, lon) ;"
        print "    pr:units = \"kg m-2 s-1\" ;"
        print "    pr:_FillValue = 1.e+20f ;"
        print "  float ua(time, lat, lon) ;"
        print "    ua:standard_name = \"eastward_wind\" ;"
        print "    ua:units = \"m s-1\" ;"
        print "  float va(time, lat, lon) ;"
        print "    va:standard_name = \"northward_wind\" ;"
        print "    va:units = \"m s-1\" ;"
        print "// global attributes:"
        print "  :Conventions = \"CF-1.7 CMIP-6.2\" ;"
        print "data:"
        print " time = " seq(0.5, 24, nt) " ;"
        print " lat = " seq(y0, dy, ny) " ;"
        s = ""; for (j = 0; j < ny; j++) s = s (j ? ", " : "") (-90 + j * dy) ", " (-90 + (j + 1) * dy)
        print " lat_bnds = " s " ;"
        print " lon = " seq(0, dx, nx) " ;"
        s = ""; for (i = 0; i < nx; i++) s = s (i ? ", " : "") (i * dx - dx / 2) ", " (i * dx + dx / 2)
        print " lon_bnds = " s " ;"
        print " tas = " field(0, 30, 250, 0) " ;"
        print " pr = " field(1, 1e-5, 1e-5, 1) " ;"
        print " ua = " field(2, 10, -5, 0) " ;"
        print " va = " field(3, 4, -2, 0) " ;"
      }
      print "}"
    }' >"$out.cdl"
  ncgen -b -k nc6 -o "$out" "$out.cdl"
  rm -f "$out.cdl"
}

# ---- the README --------------------------------------------------------------
step "README: the main job, the plot example, the batch example"
R=$W/readme
mkdir -p "$R/build" "$R/docs" "$R/examples"
cp "$S"/examples/* "$R/examples/"
readme_line() {  # the first README line holding every given text
  awk -v n=$# 'BEGIN { for (i = 1; i < ARGC; i++) t[i] = ARGV[i]; ARGC = 1 }
    { ok = 1; for (i = 1; i <= n; i++) if (index($0, t[i]) == 0) ok = 0; if (ok) { print; exit } }' "$@" <"$S/README.md"
}
readme_program() {  # a README command's words, its program from BUILD
  local -a w
  read -ra w <<<"$1"
  case ${w[0]} in
    build/bin/*) w[0]=$B/bin/${w[0]#build/bin/} ;;
    build/tools/*) w[0]=$B/tools/${w[0]#build/tools/} ;;
    zolka-nc | zolka | zolka-batch) w[0]=$B/bin/${w[0]} ;;
    *) echo "README command of an unknown program: $1" >&2; return 1 ;;
  esac
  (cd "$R" && call "${w[@]}")
}
readme_chain() {  # the commands of a README line that run what the build made
  local line=$1 c
  [[ -n $line ]] || { echo "README line not found" >&2; return 1; }
  line=${line//' && '/$'\n'}
  while IFS= read -r c; do
    [[ $c == build/* ]] && readme_program "$c"
  done <<<"$line"
  return 0
}
readme_chain "$(readme_line 'build/tools/mkrec build/example-in.rec' 'build/bin/zolka ')"
readme_chain "$(readme_line 'zolka-nc plot' '-o docs/example.png')"
readme_chain "$(readme_line 'build/bin/zolka-batch --engine local')"

step "README: the zolka-nc examples"
cdl_file "$R/era5_t2m.nc" era5 72 37 2
cdl_file "$R/cmip6.nc" cmip6 72 36 2
cp "$R/cmip6.nc" "$R/in.nc"
(cd "$R" && call "$N" -a bil -g n16 cmip6.nc model_grid.nc)
cp "$R/build/example-in.rec" "$R/in.rec"
while IFS= read -r c; do
  c=${c%%#*}
  c=${c%"${c##*[! ]}"}
  readme_program "$c"
done < <(grep -E '^zolka-nc ' "$S/README.md")

# ---- help --------------------------------------------------------------------
step "help and version of every command"
H=$W/help
mkdir -p "$H"
(
  cd "$H"
  for a in --help -h -V --version; do call "$N" "$a"; done
  call "$N"
  for s in griddes import export plot; do
    call "$N" "$s" --help
    call "$N" "$s" -h
    call "$N" "$s"
  done
  call "$N" remapbil,r36x19 --help
)
mkdir -p "$H/zolka"
(cd "$H/zolka" && call "$Z" --help)

# ---- the examples' cards -----------------------------------------------------
step "examples/*.cards"
E=$W/examples
mkdir -p "$E"
"$MKREC" "$E/in.rec" --nlon 180 --nlat 91 --nrec 3
for f in "$S"/examples/*.cards; do
  n=$(basename "$f" .cards)
  d=$E/$n
  mkdir -p "$d"
  cp "$E/in.rec" "$f" "$d/"
  (cd "$d" && call "$Z" in.rec out.rec "input=$n.cards")
  (cd "$d" && call "$Z" in.rec out.rec "input=$n.cards" output=listing)
  # The card deck: two runs take one section each, a third finds none.
  { cat "$f"; echo '*EOR'; cat "$f"; } >"$d/Input_Cards"
  (cd "$d" && call "$Z" in.rec deck1.rec && call "$Z" in.rec deck2.rec && call "$Z" in.rec deck3.rec)
done

# ---- what no test does ---------------------------------------------------------
step "calls no test makes"
X=$W/more
mkdir -p "$X"
card1() {  # nlg nlat nocyc kind npkgg spvalc shftlt shftlg islbl ifld
  printf '%10s%5d%5d%2d%3d%5d%10s%10s%10s%5d%5d\n' "" "$1" "$2" "$3" "$4" "$5" "${6:-}" "${7:-}" "${8:-}" "${9:-0}" "${10:-0}"
}
(
  cd "$X"
  "$MKREC" in.rec --nlon 36 --nlat 19 --nrec 2
  card1 -72 37 0 1 0 >cards
  cp cards cards2
  # The command line's errors: more arguments than units, an argument twice,
  # a second card file, an argument of 128 characters; "_" leaves a unit out.
  call "$Z" in.rec out.rec a b c d e f
  call "$Z" in.rec in.rec input=cards
  call "$Z" in.rec out.rec input=cards input=cards2
  call "$Z" in.rec "$(printf 'x%.0s' {1..128})" input=cards
  call "$Z" in.rec out.rec _ input=cards
  # A shifted input whose latitudes, then whose columns, change.
  "$MKREC" s1.rec --grid shift --latshift 1 --lonshift 1 --nlon 180 --nlat 90 --cyclic 0
  "$MKREC" s2.rec --grid shift --latshift 1 --lonshift 1 --nlon 180 --nlat 89 --cyclic 0
  "$MKREC" s3.rec --grid shift --latshift 1 --lonshift 1 --nlon 179 --nlat 90 --cyclic 0
  cat s1.rec s2.rec >lat.rec
  cat s1.rec s3.rec >col.rec
  card1 -144 73 0 -1 0 -999. 1. 1. >shift.cards
  call "$Z" lat.rec out-lat.rec input=shift.cards
  call "$Z" col.rec out-col.rec input=shift.cards
  # zolka-nc: the colour range of a plot, and the options of a run not used elsewhere.
  call "$N" import --grid r36x19 in.rec in.nc
  call "$N" plot in.nc --range 250,300 -o range.png
  call "$N" plot in.nc --range 300,250 -o range2.png
  call "$N" plot in.nc --range warm -o range3.png
  call "$N" plot in.rec --grid r36x19 --record 2 --range 0,5 -o range4.png
  call "$N" griddes in.rec
  call "$N" export in.nc back.rec --density 2
  call "$N" export in.nc back0.rec --density 0
  for f in nc nc2 nc4 nc4c; do call "$N" -a bil -g r18x10 -f "$f" in.nc "out-$f.nc"; done
  call "$N" -a bil -g r18x10 -f nc4c -z zip_9 in.nc out-z9.nc
  call "$N" -a bil -g r18x10 -z zip_1 in.nc out-zclassic.nc
  call "$N" -a con -g n8 --frac --valid-min 0.5 -b F64 in.nc out-frac.nc
  call "$N" -a bic -g global_10 --lat-order keep --no-history in.nc out-keep.nc
  call "$N" -remapbil,t21grid in.nc out-t21.nc
  call "$N" -a bil -g r18x10 -P 0 in.nc out-p0.nc
  call "$N" -a bil -g r18x10 -P -1 in.nc out-pbad.nc
  call "$N" -a bil -g r18x10 -b F16 in.nc out-bbad.nc
  call "$N" -a bil -g r18x10 -f grib in.nc out-fbad.nc
  call "$N" -a bil -g r18x10 -z zip_10 in.nc out-zbad.nc
  call "$N" -a bil -g r18x10 --lat-order up in.nc out-lbad.nc
  call "$N" -a bil -g r18x10 --valid-min 0.5 in.nc out-vbad.nc
  call "$N" -a bil -g r18x10 --density 2 in.nc out-d2.rec
  call "$N" -a bil -g r18x10 in.nc
  call "$N" -a bil in.nc out-nogrid.nc
  call "$N" -selname,t in.nc out-cdo.nc
  call "$N" -V extra
)

# ---- the benchmark's inputs --------------------------------------------------
step "bench/nc inputs through each method and target"
BI=$W/bench-in
BR=$W/bench-run
mkdir -p "$BI" "$BR"
"${CXX:-c++}" -std=c++20 -O2 -Wall -I"$S/src/ncio" "$S/bench/nc/mkfields.cpp" \
  "$B/src/ncio/libzolka_ncio.a" $(pkg-config --libs netcdf) -o "$W/mkfields"
STEPS=3
"$W/mkfields" "$BI/full$STEPS.nc" --steps "$STEPS" --format nc2
"$W/mkfields" "$BI/mask$STEPS.nc" --steps "$STEPS" --format nc2 --mask
"$W/mkfields" "$BI/chunked$STEPS.nc" --steps "$STEPS" --format nc4 --chunk-steps "$STEPS"
for p in 1 2; do
  for g in r360x181 n80; do
    for m in bil bic con; do
      for s in full mask; do
        rm -f "$BR"/*
        (cd "$BR" && call "$N" -P "$p" "remap$m,$g" "$BI/$s$STEPS.nc" z.nc)
      done
    done
  done
done
rm -f "$BR"/*
(cd "$BR" && call "$N" -P 2 remapbil,r360x181 "$BI/chunked$STEPS.nc" z.nc)
rm -f "$BR"/*
(cd "$BR" && call "$N" -P 2 remapcon,n80 "$BI/chunked$STEPS.nc" z.nc)
rm -rf "$BI" "$BR"

step "bench/e2e inputs through each method"
BE=$W/bench-e2e
mkdir -p "$BE"
(
  cd "$BE"
  for k in 1 3 5; do  # as bench/e2e/run.sh: 192 x 96 Gaussian output from 361 x 181
    printf '%10s%5d%5d%2d%3d%5d%10s%10s%10s%5d%5d\n' "" 192 96 0 $k 0 "1.E38" "0." "0." 1 0 >"kind$k.cards"
  done
  "$MKREC" d2.rec --nlon 360 --nlat 181 --cyclic 1 --nrec 3 --density 2
  "$MKREC" d1.rec --nlon 360 --nlat 181 --cyclic 1 --nrec 3 --density 1
  "$MKREC" mv.rec --nlon 360 --nlat 181 --cyclic 1 --nrec 3 --density 1 --moving
  for s in d2 d1 mv; do
    for k in 1 3 5; do
      rm -f z.rec
      call "$Z" "$s.rec" z.rec "input=kind$k.cards"
    done
  done
)

echo "extras done"
