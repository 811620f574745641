#!/usr/bin/env bash
# nc.sh: NetCDF files through zolka-batch --nc with GNU parallel. Every output
# must equal a plain sequential zolka-nc run byte for byte, the options reach
# zolka-nc word for word (a grid description named relative to the starting
# directory included), a file cut short fails alone with zolka-nc's error in
# the summary, and --resume then runs that file only.
source "$(dirname "$0")/lib.sh"
: "${ZOLKA_NC:?}"

# ncfile PATH OFFSET: a small CF file, 36 x 19 points and two time steps
ncfile() {
  {
    echo 'netcdf x { dimensions: lat = 19 ; lon = 36 ; time = UNLIMITED ;'
    echo 'variables: double lat(lat) ; lat:units = "degrees_north" ; lat:standard_name = "latitude" ;'
    echo 'double lon(lon) ; lon:units = "degrees_east" ; lon:standard_name = "longitude" ;'
    echo 'double time(time) ; time:units = "hours since 2000-01-01" ; time:standard_name = "time" ;'
    echo 'float tas(time, lat, lon) ; tas:units = "K" ; tas:_FillValue = 1.e20f ;'
    echo 'data: lat = -90, -80, -70, -60, -50, -40, -30, -20, -10, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90 ;'
    printf 'lon = 0'; for ((i = 10; i < 360; i += 10)); do printf ', %d' "$i"; done; echo ' ;'
    echo 'time = 0, 6 ; tas ='
    awk -v o="$2" 'BEGIN { for (t = 0; t < 2; t++) for (j = 0; j < 19; j++) for (i = 0; i < 36; i++)
      printf "%s%s", (t + j + i ? ", " : ""), (j == 9 && i == 5 + t ? "_" : 250 + o + t + 2 * j + (i * o) % 7) }'
    echo ' ; }'
  } >"$T/x.cdl"
  ncgen -o "$1" "$T/x.cdl"
}

printf 'gridtype = lonlat\nxsize = 18\nysize = 9\nxfirst = 0\nxinc = 20\nyfirst = -80\nyinc = 20\n' >grid.txt
opts='--no-history -P 1 remapcon,grid.txt --var tas'
mkdir in
names=('plain.nc' 'with blank.nc' "it's.nc" 'cost$HOME;x.nc')
for i in "${!names[@]}"; do ncfile "in/${names[i]}" "$i"; done
ncfile full.nc 9
head -c 3000 full.nc >'in/cut short.nc'

# reference_nc INPUT: a sequential zolka-nc run from this directory, through
# the weights of the input's grid made once, as zolka-batch makes them for a
# remapcon job
"$ZOLKA_NC" --var tas gencon,grid.txt full.nc weights.nc
ref_opts=${opts/remapcon,grid.txt/remap,grid.txt,weights.nc}
reference_nc() {
  local d
  d=$(mktemp -d "$T/ref.XXXXXX") && "$ZOLKA_NC" $ref_opts --frac "$1" "$d/out.nc" && printf '%s' "$d/out.nc"
}
refs=()
for n in "${names[@]}"; do refs+=("$(reference_nc "in/$n")"); done

batch --engine parallel --jobs 2 --out out --nc "$opts" --frac -- in/*
check "the file cut short makes the run fail (status $rc)" [ "$rc" = 1 ]
same=0
for i in "${!names[@]}"; do cmp -s "${refs[i]}" "out/${names[i]}" && same=$((same + 1)); done
check "all 4 outputs equal the sequential zolka-nc runs ($same)" [ "$same" = 4 ]
check "the fractions are in the outputs" grep -q tas_frac <(ncdump -h "out/plain.nc")
check "the file cut short leaves no output" [ ! -e 'out/cut short.nc' ]
check "the summary names it with zolka-nc's error" \
  contains "$err_text" "FAILED in/cut short.nc: status 1, listing $T/out/logs/cut short.nc.log"
check "and shows zolka-nc's message" contains "$err_text" "truncated: 3000 bytes"
check "no temporary file is left" [ -z "$(leftovers out)" ]
nmaps=$(find out/.zolka-batch/run/weights -name '*.nc' | wc -l)
check "the weights were made once for the inputs' one grid ($nmaps)" [ "$nmaps" = 1 ]

cp full.nc 'in/cut short.nc'
ref=$(reference_nc 'in/cut short.nc')
batch --engine parallel --jobs 2 --resume --out out --nc "$opts" --frac -- in/*
check "--resume runs the one file left (status $rc)" eval '[ "$rc" = 0 ] && contains "$err_text" "4 of 5 tasks done earlier; running 1"'
check "its output equals its sequential run" cmp -s "$ref" 'out/cut short.nc'

finish

# --map: every task applies the map; a damaged map is refused before any task.
"$ZOLKA_NC" --map-layout esmf gencon,grid.txt full.nc esmf.nc
rm -rf in/'cut short.nc' mapped
batch --engine parallel --jobs 2 --out mapped --map esmf.nc --nc '--no-history -P 1' -- in/*
check "--map: every task ends well (status $rc)" [ "$rc" = 0 ]
same=0
for n in "${names[@]}"; do
  "$ZOLKA_NC" --no-history -P 1 -m esmf.nc "in/$n" "$T/one.nc" && cmp -s "$T/one.nc" "mapped/$n" && same=$((same + 1))
done
check "--map: all 4 outputs equal the sequential zolka-nc -m runs ($same)" [ "$same" = 4 ]
head -c 2000 esmf.nc >cut.nc
batch --engine parallel --out mapped2 --map cut.nc --nc '-P 1' -- in/*
check "--map: a map cut short is refused before any task (status $rc)" \
  eval '[ "$rc" = 2 ] && [ ! -e mapped2/plain.nc ] && contains "$err_text" "--map: " && contains "$err_text" "truncated"'
batch --engine parallel --out mapped3 --map esmf.nc --nc 'remapbil,r10x5' -- in/*
check "--map with an operator in --nc is refused (status $rc)" \
  eval '[ "$rc" = 2 ] && contains "$err_text" "--map gives the method and the target grid"'
