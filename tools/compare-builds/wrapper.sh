# Body of the wrappers that `tools/compare-builds.sh record` puts in place of
# bin/zolka and bin/zolka-nc; the lines before it set zc_corpus (the corpus
# directory), zc_real (the real program), zc_prog (its name) and zc_build (the
# build tree). It logs the call (argv, working directory, the environment that
# matters, standard input when it is a file, and a copy of every file an
# argument names and of the working directory) and then execs the real program:
# the same process, so statuses, signals and timeouts are the caller's own.
# Nothing is written to the caller's output, and a failure to log is ignored.

zc_tty=
[[ -t 0 ]] && zc_tty+=0
[[ -t 1 ]] && zc_tty+=1
[[ -t 2 ]] && zc_tty+=2

zc_log() {
  local d cwd size snap=0 a v p c i
  d=$(mktemp -d "$zc_corpus/inv/$(date +%s%N).XXXXXX") || return
  cwd=$(pwd -P) || return
  : >"$d/argv"
  (($#)) && printf '%s\0' "$@" >"$d/argv"
  env -0 | grep -zE '^(F_UFMTENDIAN|FORT_CONVERT[0-9]*|GFORTRAN_[A-Z_]*|ZOLKA_[A-Z0-9_]*|TZ|LANG|LANGUAGE|LC_[A-Z]*|HDF5_[A-Z_]*|NETCDF[A-Z_]*|OMP_[A-Z_]*|TMPDIR)=' >"$d/env"
  # The working directory: all of it when it is a small scratch directory,
  # else the card deck files the record program keeps there.
  mkdir -p "$d/files$cwd"
  case $cwd/ in
    /tmp/?*/ | /dev/shm/?*/ | "${TMPDIR:-/tmp}"/?*/)
      if [[ $cwd/ != "$zc_build"/* && $zc_build/ != "$cwd"/* ]]; then
        size=$(du -sk . | cut -f1)
        if ((size <= 262144)); then
          cp -rL --preserve=mode,timestamps . "$d/files$cwd/" && snap=1
        fi
      fi ;;
  esac
  if ((!snap)); then
    for c in Input_Cards Ftn_Unit_* Scratch; do
      [[ -f $c ]] && cp -L --preserve=mode,timestamps "$c" "$d/files$cwd/"
    done
  fi
  printf '%s\t%s\n' "$(stat -c %a .)" "$cwd" >>"$d/dirs"
  # Each argument, its value after '=' and their comma-separated parts may
  # name a file: a file that exists is copied, a directory that exists (or
  # holds the named path) is made again at replay. An absolute path so found
  # is rewritten to lie inside the replay's copy (argv.replay, the replay
  # root marked by a \001 byte).
  zc_piece() {  # one candidate path: prints it as the replay passes it
    local x=$1 p
    if [[ -z $x || $x == -* && ! -e $x ]]; then printf '%s' "$x"; return; fi
    if [[ $x == /* ]]; then p=$x; else p=$cwd/$x; fi
    p=$(realpath -ms -- "$p")
    case $p in /dev | /dev/* | /proc | /proc/* | /sys | /sys/* | /) printf '%s' "$x"; return ;; esac
    local known=0
    if [[ -f $p ]]; then
      mkdir -p "$d/files${p%/*}" && cp -L --preserve=mode,timestamps -- "$p" "$d/files$p" 2>/dev/null
      printf '%s\t%s\n' "$(stat -c %a "${p%/*}")" "${p%/*}" >>"$d/dirs"
      known=1
    elif [[ -d $p ]]; then
      printf '%s\t%s\n' "$(stat -c %a "$p")" "$p" >>"$d/dirs"
      known=1
    elif [[ -d ${p%/*} && ${p%/*} != "" ]]; then
      printf '%s\t%s\n' "$(stat -c %a "${p%/*}")" "${p%/*}" >>"$d/dirs"
      known=1
    fi
    if ((known)) && [[ $x == /* ]]; then printf '\001%s' "$x"; else printf '%s' "$x"; fi
  }
  zc_list() {  # a comma-separated list of candidates
    local s=$1 out= first=1 part
    local -a parts
    IFS=, read -ra parts <<<"$s"
    [[ $s == *, ]] && parts+=("")
    for part in "${parts[@]}"; do
      ((first)) || out+=,
      first=0
      out+=$(zc_piece "$part")
    done
    printf '%s' "$out"
  }
  for a in "$@"; do
    if [[ $a == *$'\n'* ]]; then
      printf '%s\0' "$a"
    elif [[ $a == /* ]]; then
      printf '%s\0' "$(zc_piece "$a")"
    elif [[ $a == *=* ]]; then
      v=${a#*=}
      if [[ $v == *,* ]]; then printf '%s=%s\0' "${a%%=*}" "$(zc_list "$v")"
      else printf '%s=%s\0' "${a%%=*}" "$(zc_piece "$v")"; fi
      [[ -f $a ]] && zc_piece "$a" >/dev/null
    elif [[ $a == *,* ]]; then
      printf '%s\0' "$(zc_list "$a")"
      [[ -f $a ]] && zc_piece "$a" >/dev/null
    else
      printf '%s\0' "$(zc_piece "$a")"
    fi
  done >"$d/argv.replay"
  # Standard input: copied when it is a file; anything else is not read here
  # (the programs do not read it) and replays as /dev/null.
  local in
  in=$(readlink /proc/$$/fd/0)
  if [[ $in == /dev/null ]]; then
    :
  elif [[ -f /proc/$$/fd/0 ]]; then
    cat "/proc/$$/fd/0" >"$d/stdin"
  else
    printf 'stdin\t%s\n' "$in" >>"$d/meta"
  fi
  {
    printf 'prog\t%s\n' "$zc_prog"
    printf 'cwd\t%s\n' "$cwd"
    printf 'cwd_copied\t%s\n' "$snap"
    printf 'tty\t%s\n' "$zc_tty"
    printf 'caller\t%s\n' "$(tr '\0' ' ' </proc/$PPID/cmdline | cut -c1-300)"
  } >>"$d/meta"
  sort -u "$d/dirs" -o "$d/dirs"
  : >"$d/done"
}

zc_log "$@" >/dev/null 2>&1
unset -f zc_log zc_piece zc_list
exec -a "$0" "$zc_real" "$@"
