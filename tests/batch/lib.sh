# Helpers of the zolka-batch tests (sourced). The environment names the
# programs: ZOLKA_BATCH (the runner in the build's bin/), ZOLKA_BIN (zolka),
# MKREC (the sample writer), EXAMPLES (the examples folder).
set -uo pipefail
: "${ZOLKA_BATCH:?}" "${ZOLKA_BIN:?}" "${MKREC:?}" "${EXAMPLES:?}"

T=$(mktemp -d "${TMPDIR:-/tmp}/zolka-batch-test.XXXXXX") || exit 1
trap 'rm -rf -- "$T"' EXIT
cd "$T" || exit 1

pass=0 fails=0
# check DESCRIPTION COMMAND...: one line per check; a failure is counted
check() {
  local what=$1; shift
  if "$@"; then
    pass=$((pass + 1)); echo "ok   - $what"
  else
    fails=$((fails + 1)); echo "FAIL - $what"
  fi
}
finish() {
  echo "$pass passed, $fails failed"
  [ "$fails" = 0 ]
}
# contains TEXT PATTERN: TEXT holds the fixed string PATTERN
contains() { [[ $1 == *"$2"* ]]; }

# card KIND IFLD: card 1 onto the 64-latitude Gaussian grid (128 longitudes
# plus the cyclic column) for method KIND and field type IFLD
card() {
  printf 'ZOLKA       128   64 0%3d    0    1.0E38                        0%5d\n' "$1" "$2"
}

# mkinput PATH [MKREC OPTIONS]: a small regular field file (36 x 19, two records)
mkinput() {
  local f=$1; shift
  "$MKREC" "$f" --nlon 36 --nlat 19 --nrec 2 "$@" >/dev/null
}

# reference CARDS NOUT INPUT...: a plain sequential zolka run in a fresh
# directory, on copies of the inputs (in1, in2) with NOUT outputs (out1,
# out2, ...); prints the directory
reference() {
  local cards=$1 nout=$2; shift 2
  local d args=() f i=0
  d=$(mktemp -d "$T/ref.XXXXXX") || return 1
  for f in "$@"; do
    i=$((i + 1))
    cp -- "$f" "$d/in$i" && args+=("in$i")
  done
  for ((i = 1; i <= nout; i++)); do args+=("out$i"); done
  (cd "$d" && "$ZOLKA_BIN" "${args[@]}" input="$cards" >listing 2>&1) || {
    echo "reference run failed:" >&2; cat "$d/listing" >&2; return 1
  }
  printf '%s' "$d"
}

# batch ARGS...: runs zolka-batch, leaving its status in $rc and its
# standard output and error in $out_text and $err_text
batch() {
  "$ZOLKA_BATCH" "$@" >"$T/batch.out" 2>"$T/batch.err"
  rc=$?
  out_text=$(<"$T/batch.out") err_text=$(<"$T/batch.err")
  printf '%s\n' "$err_text" | sed 's/^/    | /'
}

# leftovers DIR: anything in DIR beside outputs, logs and an empty work area
leftovers() {
  find "$1/.zolka-batch/work" -mindepth 1 2>/dev/null
  find "$1" -maxdepth 1 -name '*.tmp*' 2>/dev/null
}
