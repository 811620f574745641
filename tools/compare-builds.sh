#!/usr/bin/env bash
# Proves that two builds of zolka and zolka-nc behave the same: every exit
# status, output byte and error line, on every call the test suite, the
# README's examples and the benchmark inputs make.
#
#   tools/compare-builds.sh record BUILD CORPUS     record the calls of BUILD's ctest run and the extras
#   tools/compare-builds.sh replay CORPUS BUILD OUT run every recorded call with BUILD's programs
#   tools/compare-builds.sh compare CORPUS [BEFORE] AFTER
#                                                   replay with both builds and compare everything
#   tools/compare-builds.sh coverage CORPUS OUT     subcommands, options and statuses of a replay
#
# record: puts wrappers in place of BUILD/bin/zolka and BUILD/bin/zolka-nc (the
# real programs beside them as *.real, put back however the recording ends)
# that log each call into CORPUS/inv/ (tools/compare-builds/wrapper.sh), runs
# `ctest --test-dir BUILD -E '^batch_'` and then tools/compare-builds/extras.sh
# (the README's commands, --help of every command, the examples' cards, the
# benchmark's inputs through each method and target, and calls no test makes).
# The calls are then numbered in the order they were made, and the real
# programs copied to CORPUS/bin.
#
# replay: runs each call in a fresh copy of its files under the replay root
# (ZOLKA_REPLAY_ROOT, default /tmp/zolka-replay; slot K of JOBS parallel slots,
# chosen by the call's number, so that a call always runs at the same path and
# nothing in messages needs masking), with the programs copied to ROOT/bin,
# an environment of PATH, HOME and the recorded variables only, standard input
# from /dev/null (or the recorded file) and a timeout (TIMEOUT seconds, 300).
# OUT/<id>/ gets status, stdout, stderr, manifest (type, mode and name of
# every file afterwards), changed (the files created or changed) and files/
# (their copies).
#
# compare: replays with BEFORE (a build tree, or by default the corpus's own
# programs, those it was recorded with) into WORK/before and with AFTER into
# WORK/after (WORK: COMPARE_WORK, default /tmp/zolka-compare), then compares status, stdout,
# stderr and manifest byte for byte and every changed file with cmp; files
# that differ go through tools/compare-builds/filecmp.py (NetCDF: only history
# time stamps may differ; PNG: the pixels). Prints "N invocations, N same,
# N differ" and each difference; exits 1 on any difference.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
LIB=$HERE/compare-builds
PY=/usr/bin/python3
ROOT=${ZOLKA_REPLAY_ROOT:-/tmp/zolka-replay}
JOBS=${JOBS:-4}
TIMEOUT=${TIMEOUT:-300}

die() { echo "compare-builds: $*" >&2; exit 2; }
log() { echo "compare-builds: $*" >&2; }
absdir() { (cd "$1" && pwd -P); }

is_elf() { [[ $(head -c4 "$1" 2>/dev/null | od -An -c | tr -d ' ') == 177ELF ]]; }

# ---- record -------------------------------------------------------------------

PROGS=(zolka zolka-nc)

restore() {  # put the real programs of build $1 back in place
  local b=$1 p
  for p in "${PROGS[@]}"; do
    if [[ -f $b/bin/$p.real ]]; then
      mv -f "$b/bin/$p.real" "$b/bin/$p"
    fi
  done
}

record() {
  (($# == 2)) || die "usage: record BUILD CORPUS"
  local b c p src
  b=$(absdir "$1") || die "no build tree $1"
  for p in "${PROGS[@]}"; do
    if [[ -f $b/bin/$p.real ]]; then
      log "$b/bin/$p.real left by an earlier recording: putting it back"
      mv -f "$b/bin/$p.real" "$b/bin/$p"
    fi
    is_elf "$b/bin/$p" || die "$b/bin/$p is not a built program"
  done
  [[ -x $b/tools/mkrec ]] || die "no $b/tools/mkrec"
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$b/CMakeCache.txt")
  [[ -f $src/README.md ]] || die "no source tree for $b"
  if [[ -e $2 ]]; then
    [[ -d $2 && -z $(ls -A "$2") ]] || die "$2 exists and is not empty"
  fi
  mkdir -p "$2/inv"
  c=$(absdir "$2")
  {
    printf 'build\t%s\n' "$b"
    printf 'source\t%s\n' "$src"
    printf 'commit\t%s\n' "$(git -C "$src" rev-parse HEAD 2>/dev/null || echo unknown)"
    printf 'dirty\t%s\n' "$(git -C "$src" status --porcelain --untracked-files=no 2>/dev/null | wc -l)"
    printf 'recorded\t%s\n' "$(date -u '+%Y-%m-%d %H:%M:%S UTC')"
  } >"$c/meta"

  local ctest_pid=
  trap 'restore "'"$b"'"' EXIT
  trap '[[ -n $ctest_pid ]] && kill "$ctest_pid" 2>/dev/null; exit 130' INT TERM HUP
  for p in "${PROGS[@]}"; do
    mv "$b/bin/$p" "$b/bin/$p.real"
    {
      echo '#!/bin/bash'
      printf 'zc_corpus=%q zc_real=%q zc_prog=%q zc_build=%q\n' "$c" "$b/bin/$p.real" "$p" "$b"
      cat "$LIB/wrapper.sh"
    } >"$b/bin/$p"
    chmod 755 "$b/bin/$p"
  done

  log "ctest in $b (log: $c/ctest.log)"
  local st=0
  # In the background, so that a signal to this script puts the programs back at once.
  ctest --test-dir "$b" -j "${CTEST_JOBS:-6}" -E '^batch_' --output-on-failure >"$c/ctest.log" 2>&1 &
  ctest_pid=$!
  wait "$ctest_pid" || st=$?
  ctest_pid=
  ((st == 0)) || log "ctest ended with status $st: see $c/ctest.log (the calls are recorded all the same)"
  grep -E 'tests passed' "$c/ctest.log" | sed 's/^/  /' >&2 || true
  log "extra calls (log: $c/extras.log)"
  local x
  x=$(mktemp -d /tmp/zolka-compare-extras.XXXXXX)
  st=0
  bash "$LIB/extras.sh" "$b" "$src" "$x" >"$c/extras.log" 2>&1 || st=$?
  rm -rf "$x"
  ((st == 0)) || die "extras.sh failed ($st): see $c/extras.log"
  restore "$b"
  trap - EXIT INT TERM HUP
  # The recorded build's programs, so that a later compare needs no build tree
  # for them.
  mkdir -p "$c/bin"
  for p in "${PROGS[@]}"; do cp -p "$b/bin/$p" "$c/bin/$p"; done
  finish_corpus "$c"
}

# finish_corpus CORPUS: drop calls whose logging did not end, number the rest in
# the order they were made, share identical input files (hard links into
# blobs/; replays copy them apart), and write index.tsv.
finish_corpus() {
  local c=$1 d n=0 dropped=0 id
  mkdir -p "$c/blobs"
  for d in "$c"/inv/*.*; do
    [[ -d $d ]] || continue
    if [[ ! -f $d/done ]]; then rm -rf "$d"; dropped=$((dropped + 1)); continue; fi
    n=$((n + 1))
    id=$(printf '%05d' "$n")
    printf 'logged\t%s\n' "${d##*/}" >>"$d/meta"
    mv "$d" "$c/inv/$id"
  done
  ((dropped == 0)) || log "$dropped calls were cut short while being logged and are left out"
  local h f
  while IFS= read -r -d '' f; do
    h=$(sha256sum "$f" | cut -c1-64)-$(stat -c %a "$f")
    if [[ -f $c/blobs/$h ]]; then ln -f "$c/blobs/$h" "$f"; else ln "$f" "$c/blobs/$h"; fi
  done < <(find "$c/inv" -path '*/files/*' -type f -print0)
  {
    printf 'id\tprogram\targuments\tcaller\n'
    for d in "$c"/inv/[0-9]*; do
      printf '%s\t%s\t%s\t%s\n' "${d##*/}" "$(meta "$d" prog)" "$(shown_args "$d")" "$(meta "$d" caller)"
    done
  } >"$c/index.tsv"
  log "$n calls recorded in $c ($(du -sh "$c" | cut -f1))"
}

meta() { sed -n "s/^$2\t//p" "$1/meta" | head -n 1; }
shown_args() {  # the recorded arguments, quoted as a shell would need them
  local -a a
  mapfile -d '' a <"$1/argv"
  ((${#a[@]})) || return 0
  printf '%q ' "${a[@]}" | sed 's/ $//' | cut -c1-400
}

# ---- replay -------------------------------------------------------------------

# replay_one INV SLOTDIR OUT: one call in a fresh copy of its files.
replay_one() {
  local inv=$1 w=$2/root o=$3 prog cwd in mode dir
  rm -rf "$w" "$o"
  mkdir -p "$w" "$o"
  cp -r --preserve=mode,timestamps "$inv/files/." "$w/"
  while IFS=$'\t' read -r mode dir; do mkdir -p "$w$dir"; done <"$inv/dirs"
  while IFS=$'\t' read -r mode dir; do chmod "$mode" "$w$dir"; done <"$inv/dirs"
  prog=$(meta "$inv" prog)
  cwd=$(meta "$inv" cwd)
  local -a args envs
  mapfile -d '' args <"$inv/argv.replay"
  mapfile -d '' envs <"$inv/env"
  ((${#args[@]} == 0)) || args=("${args[@]//$'\001'/$w}")
  in=/dev/null
  [[ -f $inv/stdin ]] && in=$inv/stdin
  (cd "$w" && find . -type f -print0 | sort -z | xargs -0r sha256sum) >"$o/.before"
  local st=0
  (
    cd "$w$cwd" || exit 125
    umask 022
    exec env -i PATH=/usr/bin:/bin HOME="$2/home" "${envs[@]}" \
      timeout -k 10 "$TIMEOUT" "${CLOCK[@]}" "$ROOT/bin/$prog" "${args[@]}" <"$in" >"$o/stdout" 2>"$o/stderr"
  ) || st=$?
  echo "$st" >"$o/status"
  (cd "$w" && find . -mindepth 1 \( -type l -printf '%y %m %p -> %l\n' \) -o -printf '%y %m %p\n' | LC_ALL=C sort) \
    >"$o/manifest"
  (cd "$w" && find . -type f -print0 | sort -z | xargs -0r sha256sum) >"$o/.after"
  LC_ALL=C comm -13 <(LC_ALL=C sort "$o/.before") <(LC_ALL=C sort "$o/.after") | cut -c67- | LC_ALL=C sort >"$o/changed"
  local f
  while IFS= read -r f; do
    mkdir -p "$o/files/$(dirname "$f")"
    cp "$w/$f" "$o/files/$f"
  done <"$o/changed"
  rm -f "$o/.before" "$o/.after"
  chmod -R u+rwX "$w" 2>/dev/null || true
  rm -rf "$w"
}

replay() {
  (($# == 3)) || die "usage: replay CORPUS BUILD OUT (BUILD: a build tree, or a corpus for its programs)"
  local c b out p
  c=$(absdir "$1") || die "no corpus $1"
  [[ -d $c/inv ]] || die "$c is not a corpus"
  b=$(absdir "$2") || die "no build tree $2"
  for p in "${PROGS[@]}"; do
    is_elf "$b/bin/$p" || die "$b/bin/$p is not a built program (a wrapper left by a recording?)"
  done
  mkdir -p "$3"
  out=$(absdir "$3")
  [[ $ROOT == /* && ${#ROOT} -gt 1 ]] || die "ZOLKA_REPLAY_ROOT must be an absolute path"
  mkdir -p "$(dirname "$ROOT")"
  exec 9>"$ROOT.lock"
  flock -n 9 || die "$ROOT is in use by another replay ($ROOT.lock)"
  rm -rf "$ROOT"
  mkdir -p "$ROOT/bin"
  for p in "${PROGS[@]}"; do cp "$b/bin/$p" "$ROOT/bin/$p"; done
  clock "$b"
  local -a ids
  mapfile -t ids < <(cd "$c/inv" && ls | grep -E '^[0-9]+$')
  log "replaying ${#ids[@]} calls with $b ($JOBS slots under $ROOT)"
  local k pids=()
  for ((k = 0; k < JOBS; k++)); do
    (
      mkdir -p "$ROOT/$k/home"
      for id in "${ids[@]}"; do
        ((10#$id % JOBS == k)) || continue
        replay_one "$c/inv/$id" "$ROOT/$k" "$out/$id"
      done
    ) &
    pids+=($!)
  done
  local st=0
  for p in "${pids[@]}"; do wait "$p" || st=1; done
  ((st == 0)) || die "a replay slot failed"
  rm -rf "$ROOT"
  cp "$c/meta" "$out/corpus-meta"
  { printf 'build\t%s\n' "$b"; printf 'clock\t%s\n' "${CLOCK[*]:-real}"; } >"$out/meta"
}

# The programs run with the clock stopped at one instant (libfaketime, Debian's
# faketime, installed when missing), so that the history time stamps, and the
# HDF5 checksums over them, are the same in every replay and the output files
# can be compared byte for byte. The monotonic clock runs as usual. Without it
# (REAL_CLOCK=1, no libfaketime, or a sanitizer build, whose runtime must come
# first) the stamps differ and filecmp.py masks them.
FAKETIME_LIB=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
CLOCK=()
clock() {
  CLOCK=()
  [[ ${REAL_CLOCK:-0} == 1 ]] && return
  if [[ ! -f $FAKETIME_LIB ]] && [[ $(id -u) == 0 ]]; then
    log "installing faketime"
    { apt-get install -y faketime || { apt-get update && apt-get install -y faketime; }; } >/dev/null 2>&1 || true
  fi
  if [[ ! -f $FAKETIME_LIB ]]; then
    log "no $FAKETIME_LIB: the replays run on the real clock"
    return
  fi
  if readelf -d "$1/bin/zolka-nc" 2>/dev/null | grep -q 'NEEDED.*libasan'; then
    log "$1 is a sanitizer build: its replays run on the real clock"
    return
  fi
  CLOCK=(env "LD_PRELOAD=$FAKETIME_LIB" "FAKETIME=2001-02-03 04:05:06" FAKETIME_DONT_FAKE_MONOTONIC=1)
}

# ---- compare ------------------------------------------------------------------

TEMPNAME='s/\.zolka-nc-[A-Za-z0-9]\{6\}/.zolka-nc-XXXXXX/g'

# compare_one ID A B: prints nothing when the two replays of a call are the same,
# else one line per difference; notes on files that are the same only once
# masked go to fd 3.
compare_one() {
  local id=$1 a=$2 b=$3 x f how
  [[ -d $a && -d $b ]] || { echo "not replayed"; return; }
  if ! cmp -s "$a/status" "$b/status"; then echo "exit status $(<"$a/status") -> $(<"$b/status")"; fi
  for x in stdout stderr; do
    cmp -s "$a/$x" "$b/$x" && continue
    # The one variable text known in messages: a temporary file's random
    # name, which a message should not show.
    if cmp -s <(sed "$TEMPNAME" "$a/$x") <(sed "$TEMPNAME" "$b/$x"); then
      echo "$id $x: the same once zolka-nc's temporary file names (.NAME.zolka-nc-XXXXXX) are masked" >&3
      continue
    fi
    echo "$x differs:"
    diff -a "$a/$x" "$b/$x" | head -n 12 | sed 's/^/    /' || true
  done
  if ! cmp -s "$a/manifest" "$b/manifest"; then
    echo "files afterwards differ (type, mode, name):"
    diff "$a/manifest" "$b/manifest" | grep '^[<>]' | head -n 12 | sed 's/^/    /' || true
  fi
  while IFS= read -r f; do
    [[ -f $a/files/$f && -f $b/files/$f ]] || continue
    cmp -s "$a/files/$f" "$b/files/$f" && continue
    if how=$("$PY" "$LIB/filecmp.py" "$a/files/$f" "$b/files/$f" 2>&1); then
      echo "$id ${f#./}: $how" >&3
    else
      echo "${f#./}: $how"
    fi
  done < <(LC_ALL=C sort -u "$a/changed" "$b/changed")
  if ! cmp -s "$a/changed" "$b/changed"; then
    echo "files created or changed differ:"
    diff "$a/changed" "$b/changed" | grep '^[<>]' | head -n 12 | sed 's/^/    /' || true
  fi
}

compare() {
  (($# == 2 || $# == 3)) || die "usage: compare CORPUS [BEFORE] AFTER"
  # Without BEFORE, the corpus's own copy of the recorded build's programs.
  (($# == 3)) || set -- "$1" "$1" "$2"
  local c=$1 w=${COMPARE_WORK:-/tmp/zolka-compare}
  [[ -x $PY ]] || die "needs Debian's python3 ($PY)"
  command -v ncdump >/dev/null || die "needs ncdump (Debian's netcdf-bin)"
  rm -rf "$w"
  mkdir -p "$w"
  w=$(absdir "$w")
  replay "$c" "$2" "$w/before"
  replay "$c" "$3" "$w/after"
  local n=0 same=0 differ=0 id d r
  : >"$w/differences"
  : >"$w/masked"
  for d in "$c"/inv/[0-9]*; do
    id=${d##*/}
    n=$((n + 1))
    r=$(compare_one "$id" "$w/before/$id" "$w/after/$id" 3>>"$w/masked")
    if [[ -z $r ]]; then
      same=$((same + 1))
    else
      differ=$((differ + 1))
      {
        echo "$id $(meta "$d" prog) $(shown_args "$d")"
        echo "  caller: $(meta "$d" caller)"
        # shellcheck disable=SC2001
        echo "$r" | sed 's/^/  /'
      } >>"$w/differences"
    fi
  done
  echo "before: $(cd "$2" && pwd -P), after: $(cd "$3" && pwd -P), corpus: $(cd "$c" && pwd -P) ($(meta "$c" commit | cut -c1-12))"
  echo "$n invocations, $same same, $differ differ"
  if [[ -s $w/masked ]]; then
    echo "$(wc -l <"$w/masked") outputs are the same only once masked (list: $w/masked):"
    cut -d' ' -f2- "$w/masked" | sed 's/^[^:]*: //' | sort | uniq -c | sed 's/^ */  /'
  fi
  if ((differ)); then
    echo "differences (also in $w/differences):"
    cat "$w/differences"
    return 1
  fi
}

coverage() {
  (($# == 2)) || die "usage: coverage CORPUS REPLAY_OUT"
  "$PY" "$LIB/coverage.py" "$1" "$2"
}

(($# >= 1)) || die "usage: $0 record|replay|compare|coverage ... (see the head of this script)"
cmd=$1
shift
case $cmd in
  record) record "$@" ;;
  replay) replay "$@" ;;
  compare) compare "$@" ;;
  coverage) coverage "$@" ;;
  *) die "unknown command $cmd (record, replay, compare, coverage)" ;;
esac
