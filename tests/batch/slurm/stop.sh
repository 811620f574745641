#!/usr/bin/env bash
# stop.sh [BUILD_DIR...] - stop the cluster that start.sh started, by
# process id only, and remove its root. Safe to run when nothing is running.
#
# Without arguments the root is $ZOLKA_SLURM_ROOT (default /tmp/zolka-slurm);
# with build directories, the root each build's tests use, read from
# BUILD_DIR/tests/batch/slurm-root (written by CMake), so that a wrapper
# script can stop whatever its test runs may have left behind.
#
# A process is ours only if its /proc/PID/comm is the expected daemon name
# AND its command line contains "$ROOT/" (start.sh passes -f $ROOT/etc/...
# and --socket=$ROOT/run/... to every daemon). Process ids come from the pid
# files, with a /proc scan on the same test as a fallback. Nothing is killed
# by name alone.
#
#   ZOLKA_SLURM_KEEP=1   keep the root (logs) after stopping
#
# Exit status: 0 when every daemon is gone, 1 if something survived SIGKILL.
set -uo pipefail

if [ $# -gt 0 ]; then
    rc=0
    for build in "$@"; do
        f=$build/tests/batch/slurm-root
        [ -s "$f" ] || continue
        ZOLKA_SLURM_ROOT=$(<"$f") bash "$0" || rc=1
    done
    exit "$rc"
fi

ROOT=${ZOLKA_SLURM_ROOT:-/tmp/zolka-slurm}
KEEP=${ZOLKA_SLURM_KEEP:-0}
CONF=$ROOT/etc/slurm.conf
export SLURM_CONF=$CONF
rc=0

T0=$(date +%s%N)
log() {
    local ms=$(( ($(date +%s%N) - T0) / 1000000 ))
    printf '[slurm stop +%d.%03ds] %s\n' $((ms / 1000)) $((ms % 1000)) "$*" >&2
}

case "$ROOT" in
    /*/*) ;;
    *) log "ERROR: ZOLKA_SLURM_ROOT must be an absolute path at least two levels deep"; exit 1 ;;
esac

# One pass over /proc with bash builtins only (a fork per process made this
# take half a minute on a loaded machine). Fills DAEMON[pid]=name for
# munged/slurmctld/slurmd whose argv mentions "$ROOT/", and JOBPROCS with
# the slurmstepd whose working directory is under $ROOT plus every process
# whose environment holds SLURM_JOB_ID and our SLURM_CONF (job processes that
# double-forked out of proctrack/linuxproc's reach).
declare -A DAEMON
JOBPROCS=()
scan() {
    DAEMON=(); JOBPROCS=()
    local p pid comm args env skip=" " cur=$$ ppid line
    while [ "$cur" -gt 1 ]; do              # never touch our own ancestors
        skip+="$cur "
        ppid=1
        while read -r line; do
            [[ $line == PPid:* ]] && { ppid=${line#PPid:}; ppid=${ppid//[[:space:]]/}; break; }
        done 2>/dev/null <"/proc/$cur/status"
        cur=$ppid
    done
    for p in /proc/[0-9]*; do
        pid=${p#/proc/}
        [[ "$skip" == *" $pid "* ]] && continue
        { read -r comm <"$p/comm"; } 2>/dev/null || continue
        case "$comm" in
            munged|slurmctld|slurmd)
                { mapfile -d '' args <"$p/cmdline"; } 2>/dev/null || continue
                [[ " ${args[*]} " == *"$ROOT/"* ]] && DAEMON[$pid]=$comm
                ;;
            slurmstepd)
                [[ "$(readlink "$p/cwd" 2>/dev/null)/" == "$ROOT/"* ]] && JOBPROCS+=("$pid")
                ;;
            *)
                { mapfile -d '' env <"$p/environ"; } 2>/dev/null || continue
                [[ " ${env[*]} " == *" SLURM_CONF=$CONF "* && " ${env[*]} " == *" SLURM_JOB_ID="* ]] && JOBPROCS+=("$pid")
                ;;
        esac
    done
}

# pids_of NAME -> our process ids for daemon NAME: the pid file if it names
# one of ours, plus whatever the /proc scan found
pids_of() {
    local name=$1 p f=$ROOT/run/$1.pid
    {
        if [ -s "$f" ]; then p=$(<"$f"); [ "${DAEMON[$p]:-}" = "$name" ] && echo "$p"; fi
        for p in "${!DAEMON[@]}"; do [ "${DAEMON[$p]}" = "$name" ] && echo "$p"; done
    } | sort -u
}

# alive PIDS... -> those still alive. A zombie counts as gone: the daemons
# are children of process 1, which need not reap them promptly when it is
# not an init system.
alive() {
    local p stat
    for p in "$@"; do
        { read -r stat <"/proc/$p/stat"; } 2>/dev/null || continue
        stat=${stat##*) }
        [ "${stat%% *}" = Z ] || echo "$p"
    done
}

# terminate LABEL PIDS...: SIGTERM, wait up to 15 s, then SIGKILL
terminate() {
    local label=$1; shift
    [ $# -gt 0 ] || return 0
    log "SIGTERM $label: $*"
    kill -TERM "$@" 2>/dev/null
    local i left
    for i in $(seq 150); do
        left=$(alive "$@")
        [ -z "$left" ] && return 0
        sleep 0.1
    done
    log "SIGKILL $label: $left"
    kill -KILL $left 2>/dev/null
    sleep 0.5
    left=$(alive $left)
    if [ -n "$left" ]; then
        log "ERROR: $label still alive: $left"
        rc=1
    fi
}

scan
ctld=$(pids_of slurmctld)

# 1. cancel every job while slurmctld can still do it cleanly
if [ -n "$ctld" ] && command -v squeue >/dev/null; then
    jobs=$(timeout 10 squeue -h -o %A 2>/dev/null | sort -u)
    if [ -n "$jobs" ]; then
        log "scancel $(echo $jobs)"
        timeout 10 scancel $jobs 2>/dev/null
        for i in $(seq 200); do   # KillWait=5 in slurm.conf; give it 20 s
            [ -z "$(timeout 10 squeue -h 2>/dev/null)" ] && break
            sleep 0.1
        done
    fi
fi

# 2. what is left of the jobs (slurmstepd, escaped job processes)
scan
terminate "job processes" "${JOBPROCS[@]}"

# 3. the daemons: slurmd, slurmctld (its slurmscriptd child ends with it), munged
terminate slurmd $(pids_of slurmd)
terminate slurmctld $(pids_of slurmctld)
terminate munged $(pids_of munged)

# 4. files
if [ "$rc" = 0 ] && [ "$KEEP" != 1 ]; then
    rm -rf "$ROOT"
elif [ -d "$ROOT" ]; then
    log "kept $ROOT (logs in $ROOT/log)"
fi
[ "$rc" = 0 ] && log "stopped"
exit "$rc"
